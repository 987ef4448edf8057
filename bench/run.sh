#!/usr/bin/env bash
# run.sh - builds the benchmarks optimised, natively and for 32-bit Windows, runs every one and
# prints each figure with its ratio and each goal with whether it holds; the plain timing
# program runs natively and under Wine, and the two runs give each figure's Wine/native ratio.
# Started by ./dev bench.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

# The native build holds the Python package that the last section measures.
for preset in bench bench-win32 native; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
BIN=$ROOT/build/bench/bin
command -v gs >/dev/null || { echo "run.sh: ghostscript (gs) renders the benchmark's page; ./dev setup installs it" >&2; exit 1; }

echo
echo "== 1. per page: the driver against libtiff and raw I/O"
"$BIN/vek_bench_page"
echo
echo "== 1b. instructions per page (callgrind): open, page open, the page read in 65535-byte"
echo "   requests, page close, document close, free; the driver with the stand-in host"
if command -v valgrind >/dev/null && [ -x "$BIN/vek_bench_instructions" ]; then
  counts=$(mktemp -d)
  for side in driver libtiff; do
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$counts/$side" \
      "$BIN/vek_bench_instructions" "$side" 20 >"$counts/$side.pages" 2>"$counts/$side.log" ||
      { cat "$counts/$side.log" >&2; exit 1; }
  done
  per_page() { # the collected instructions over the pages measured
    awk -v pages="$(awk '{print $2}' "$counts/$1.pages")" \
      '/^(summary|totals):/ { total = $2 } END { printf "%d", total / pages }' "$counts/$1"
  }
  driver=$(per_page driver)
  libtiff=$(per_page libtiff)
  printf "  driver %d instructions per page, libtiff %d (driver/libtiff %.2f)\n" "$driver" \
    "$libtiff" "$(awk -v a="$driver" -v b="$libtiff" 'BEGIN { print a / b }')"
  goal=25000
  if [ "$driver" -le "$goal" ]; then verdict=holds; else verdict="does not hold"; fi
  echo "  goal: at most $goal instructions per page: $verdict"
  rm -rf "$counts"
else
  echo "  (valgrind is not installed: ./dev setup installs it)"
fi
echo
echo "== 2, 3. streaming read and write: the driver against raw loops"
"$BIN/vek_bench_stream"
echo
echo "== 4. threads: whole pages on T threads against one"
"$BIN/vek_bench_threads"
echo "-- the same beside a load: a spinning thread on every processor"
"$BIN/vek_bench_threads" --load
echo
echo "== 5, 6. calls into the I/O table, heap"
"$BIN/vek_bench_footprint"

echo
echo "== 7. the figures natively and under Wine"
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
echo "-- Wine/native: each figure under Wine over the same figure natively; seconds per page or"
echo "   per pass under Wine over natively"
awk '$1 == "FIGURE" { if (FILENAME ~ /native$/) n[$2] = $3; else w[$2] = $3 }
     $1 == "RESULT" { if (FILENAME ~ /native$/) ns[$2] = $3; else ws[$2] = $3 }
     END {
       for (key in n) if (key in w && n[key] > 0)
         printf "  figure %-22s native %7.3f  Wine %7.3f  Wine/native %.2f\n", key, n[key], w[key], w[key] / n[key]
       for (key in ns) if (key in ws && ns[key] > 0)
         printf "  time   %-22s native %12.6f s  Wine %12.6f s  Wine/native %.2f\n", key, ns[key], ws[key], ws[key] / ns[key]
     }' "$results/native" "$results/wine" | sort

echo
echo "== 8. Python: vekpda decoding a page against Pillow opening it as a one-strip Group 4 TIFF"
PYTHONPATH="$ROOT/build/native/python" /usr/bin/python3 "$ROOT/bench/python_decode.py" \
  "$ROOT/samples/chart-g4-300dpi.pda"
printf '\n== 9. pdatool batches: time per input from 100 to 100 000 small documents\n'
"$ROOT/bench/batch_scale.sh"
