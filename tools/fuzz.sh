#!/usr/bin/env bash
# Longer fuzzing runs than the short ones CTest makes: each libFuzzer target (hand-over decoder,
# admission and opener scope, local-content lookup) for MINUTES minutes, one after the other.
#
#   tools/fuzz.sh [MINUTES] [BUILD_DIR]        defaults: 10 minutes each, build/linux
#   tools/fuzz.sh 30 build/linux handover_decode  only the targets named
#
# The corpus grows in BUILD_DIR/fuzz/corpus/<target> and is reused by the next run. Inputs that
# crash (or leak, or time out) land in BUILD_DIR/fuzz/crashes/; the script lists them and ends
# with status 1. A crash becomes a case in the target's unit-test table
# (tests/unit/handover_test.cpp, permissions_test.cpp, local_content_test.cpp); reproduce one
# with:  BUILD_DIR/tests/<target>_fuzz <crash file>
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
minutes="${1:-10}"
build="$(cd "$root" && realpath -m "${2:-build/linux}")"
shift $(( $# > 2 ? 2 : $# ))
wanted=("$@")

if ! [[ "$minutes" =~ ^[0-9]+$ ]] || [ "$minutes" -eq 0 ]; then
  echo "MINUTES must be a whole number above 0, not '$minutes'" >&2
  exit 2
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "$build is not a configured build tree (cmake --preset linux first)" >&2
  exit 2
fi

# target name, CMake target, libFuzzer options (the same input limits as the CTest runs)
targets=(
  "handover_decode fuzz_handover_decode -max_len=512"
  "admission     fuzz_admission       -max_len=256"
  "local_content fuzz_local_content   -max_len=4096"
)

selected=()
for line in "${targets[@]}"; do
  read -r name _ _ <<<"$line"
  if [ ${#wanted[@]} -eq 0 ] || printf '%s\n' "${wanted[@]}" | grep -qx "$name"; then
    selected+=("$line")
  fi
done
if [ ${#selected[@]} -eq 0 ]; then
  echo "no such target: ${wanted[*]} (targets: handover_decode admission local_content)" >&2
  exit 2
fi

cmake_targets=()
for line in "${selected[@]}"; do
  read -r _ target _ <<<"$line"
  cmake_targets+=("$target")
done
known="$(cmake --build "$build" --target help 2>/dev/null || true)"
for target in "${cmake_targets[@]}"; do
  if ! grep -q "^$target:" <<<"$known"; then
    echo "$build has no fuzz target $target: it needs clang++ with libFuzzer (see tests/fuzz/Fuzz.cmake)" >&2
    exit 2
  fi
done
nice -n 5 cmake --build "$build" --target "${cmake_targets[@]}" >/dev/null

crashes="$build/fuzz/crashes"
mkdir -p "$crashes"
status=0
for line in "${selected[@]}"; do
  read -r name _ options <<<"$line"
  binary="$build/tests/${name}_fuzz"
  corpus="$build/fuzz/corpus/$name"
  log="$build/fuzz/$name.log"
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
