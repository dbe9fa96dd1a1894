#!/usr/bin/env bash
# Runs every benchmark against a build tree configured for the stand-in, one after the other,
# and prints their figures. About 20 minutes on two cores; --quick runs few rounds of each (a
# smoke run of the benchmarks themselves, not figures to quote).
#   bench/run-all.sh [--quick] [BUILD_DIR]      default: build/linux
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
quick=0
if [ "${1:-}" = "--quick" ]; then
  quick=1
  shift
fi
build="$(cd "$root" && realpath -m "${1:-build/linux}")"
if ! grep -q '^QV_STANDIN:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "$build is not a build for the stand-in (cmake --preset linux, or -DQV_STANDIN=ON)" >&2
  exit 2
fi
nice -n 5 cmake --build "$build" --target quorvale-desktop quorvale-desktop-test local_content_bench >/dev/null
export QV_BUILD_DIR="$build"
cd "$root"

#        benchmark                  rounds  quick rounds
benches=(
  "bench/startup_memory.py          5       1"
  "bench/memory_growth.py           3       1 20"
  "bench/handover_latency.py        20      3"
  "bench/capsule_cost.py            15      2"
  "bench/bridge_roundtrip.py        20      2"
  "bench/recovery_latency.py        6       1"
  "bench/notification_latency.py    30      3"
  "bench/hidden_memory.py           1       1 20"
  "bench/back_forward.py            20      3"
)

echo "# $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, build ${build#"$root"/}"
echo
bench/binary_size.sh "$build"
echo
echo "Local-content lookup"
"$build/local_content_bench"
status=0
for line in "${benches[@]}"; do
  read -r script rounds quick_rounds quick_extra <<<"$line"
  echo
  args=("$rounds")
  [ "$quick" -eq 1 ] && args=("$quick_rounds" ${quick_extra:+"$quick_extra"})
  if ! /usr/bin/python3 "$script" "${args[@]}"; then
    echo "$script failed" >&2
    status=1
  fi
done
exit "$status"
