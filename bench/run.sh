#!/usr/bin/env bash
# run.sh - builds the benchmarks optimised, natively and for 32-bit Windows, runs every one and
# prints each figure with its ratio; the plain timing program runs natively and under Wine, and
# the two runs give the native/Wine ratios. Started by ./dev bench.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

for preset in bench bench-win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
BIN=$ROOT/build/bench/bin

echo
echo "== 1. per page: the driver against libtiff"
"$BIN/vek_bench_page"
echo
echo "== 2, 3. streaming read and write: the driver against raw loops"
"$BIN/vek_bench_stream"
echo
echo "== 4, 5. calls into the I/O table, heap"
GLIBC_TUNABLES=glibc.malloc.tcache_count=0 "$BIN/vek_bench_footprint"

echo
echo "== 6. plain timing, natively and under Wine"
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
echo "-- native"
"$BIN/vek_bench_portable" | tee "$results/native"
export WINEPREFIX="$ROOT/build/bench-win32/wineprefix" WINEARCH=win32 WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
wineserver -p 2>/dev/null || true
echo "-- Wine"
wine "$ROOT/build/bench-win32/bin/vek_bench_portable.exe" | tr -d '\r' | tee "$results/wine"
wineserver -k 2>/dev/null || true
echo "-- native/Wine (how many times faster natively; seconds under Wine / seconds natively)"
awk '$1 == "RESULT" { if (FILENAME ~ /native$/) n[$2] = $3; else w[$2] = $3; order[$2] = ++k }
     END { for (key in n) if (key in w && n[key] > 0)
             printf "  %-14s native %12.6f s  Wine %12.6f s  native/Wine %.2f\n", key, n[key], w[key], w[key] / n[key] }' \
  "$results/native" "$results/wine" | sort
