#!/usr/bin/env bash
# Longer fuzzing runs than the short ones CTest makes: each libFuzzer target of the fuzzing build
# (tests/fuzz/CMakeLists.txt: hand-over decoder, admission and opener scope, local-content lookup)
# for MINUTES minutes, one after the other, with the input limits of its CTest run.
#
#   tools/fuzz.sh [MINUTES] [BUILD_DIR]        defaults: 10 minutes each, build/fuzz
#   tools/fuzz.sh 30 build/fuzz handover_decode  only the targets named
#
# BUILD_DIR is a build made with -DQV_FUZZ=ON; build/fuzz is configured with the `fuzz` preset
# when it is not there yet. The corpus grows in BUILD_DIR/corpus/<target> and is reused by the
# next run. Inputs that crash (or leak, or time out) land in BUILD_DIR/crashes/; the script lists
# them and ends with status 1. A crash becomes a case in the target's unit-test table
# (tests/unit/handover_test.cpp, permissions_test.cpp, local_content_test.cpp); reproduce one
# with:  BUILD_DIR/tests/fuzz/<target>_fuzz <crash file>
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
minutes="${1:-10}"
build="$(cd "$root" && realpath -m "${2:-build/fuzz}")"
shift $(( $# > 2 ? 2 : $# ))
wanted=("$@")

if ! [[ "$minutes" =~ ^[0-9]+$ ]] || [ "$minutes" -eq 0 ]; then
  echo "MINUTES must be a whole number above 0, not '$minutes'" >&2
  exit 2
fi
if [ ! -f "$build/CMakeCache.txt" ] && [ "$build" = "$root/build/fuzz" ]; then
  (cd "$root" && cmake --preset fuzz >/dev/null)
fi
if ! grep -q '^QV_FUZZ:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "$build is not a fuzzing build (cmake --preset fuzz, or -DQV_FUZZ=ON with clang)" >&2
  exit 2
fi

# The targets and their options come from the CTest runs: "name binary option...", without the
# run count and memory limit that this script sets itself.
listing="$(ctest --test-dir "$build" --show-only=json-v1 -L '^fuzz$' | /usr/bin/python3 -c '
import json, sys
for test in json.load(sys.stdin)["tests"]:
    command = test["command"]
    keep = [a for a in command[1:] if not a.startswith(("-runs=", "-rss_limit_mb="))]
    print(test["name"].removeprefix("fuzz."), command[0], *keep)
')"
selected=()
known=()
while read -r name rest; do
  [ -n "$name" ] || continue
  known+=("$name")
  if [ ${#wanted[@]} -eq 0 ] || printf '%s\n' "${wanted[@]}" | grep -qx "$name"; then
    selected+=("$name $rest")
  fi
done <<<"$listing"
if [ ${#selected[@]} -eq 0 ]; then
  echo "no such target: ${wanted[*]} (targets: ${known[*]})" >&2
  exit 2
fi

cmake_targets=()
for line in "${selected[@]}"; do
  read -r name _ <<<"$line"
  cmake_targets+=("${name}_fuzz")
done
nice -n 5 cmake --build "$build" --target "${cmake_targets[@]}" >/dev/null

crashes="$build/crashes"
mkdir -p "$crashes"
status=0
for line in "${selected[@]}"; do
  read -r name binary options <<<"$line"
  corpus="$build/corpus/$name"
  log="$build/$name.log"
  mkdir -p "$corpus"
  before="$(find "$crashes" -name "$name-*" | sort)"
  echo "== $name: $minutes min (corpus $corpus, log $log)"
  # shellcheck disable=SC2086  # options are words on purpose
  if nice -n 5 "$binary" "$corpus" $options -max_total_time=$((minutes * 60)) -rss_limit_mb=2048 \
       -timeout=10 -print_final_stats=1 -artifact_prefix="$crashes/$name-" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" | sed 's/^/   /' || true
    echo "   corpus: $(find "$corpus" -type f | wc -l) inputs"
  else
    echo "   FAILED (see $log)"
    status=1
  fi
  new="$(comm -13 <(echo "$before") <(find "$crashes" -name "$name-*" | sort))"
  if [ -n "$new" ]; then
    echo "$new" | sed 's/^/   new failing input: /'
    status=1
  fi
done

if [ "$status" -ne 0 ]; then
  echo "Inputs that failed are in $crashes:"
  ls -1 "$crashes" | sed 's/^/  /'
fi
exit "$status"
