#!/usr/bin/env bash
# batch_scale.sh - pdatool's time per input for batches of 100 to 100 000 small distinct
# documents: verify --files-from, to-tiff --output-dir and to-pdf -o, each printed with its
# goal. Run by bench/run.sh after the native build; alone, build the native preset first.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
PDATOOL=$ROOT/build/native/bin/pdatool
if [ ! -x "$PDATOOL" ] || [ ! -d "$ROOT/build/native/python/vekpda" ]; then
  echo "batch_scale.sh: build the native preset first (cmake --build --preset native)" >&2
  exit 1
fi

# A tmpfs where there is one: every output is synced before it is renamed into place, and on
# a disk the syncs, not pdatool, would be measured.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; else base=$ROOT/build; fi
work=$(mktemp -d "$base/vek-batch-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
# VEK_BATCH_SIZES="100 1000" tries the script out quickly; the goal needs 1000 among them.
read -r -a SIZES <<<"${VEK_BATCH_SIZES:-100 1000 10000 100000}"
largest=${SIZES[-1]}

# Each document its own: a 64 x 16 Group 4 page whose marks spell its number in binary.
PYTHONPATH=$ROOT/build/native/python /usr/bin/python3 - "$work/in" "$largest" <<'PY'
import os, sys
import numpy
import vekpda
directory, count = sys.argv[1], int(sys.argv[2])
os.makedirs(directory)
for i in range(count):
    page = numpy.ones((16, 64), dtype=bool)
    for bit in range(17):
        if (i >> bit) & 1:
            top, left = 2 + bit // 9 * 7, 2 + 3 * (bit % 9)
            page[top:top + 5, left:left + 2] = False
    vekpda.write(os.path.join(directory, "p%06d.pda" % i), page, compression="g4")
PY
(cd "$work" && find in -name '*.pda' | sort) >"$work/all.list"

seconds() { date +%s.%N; }
# The best of `runs` runs of a command line in the work directory, in seconds.
best_of() {
  local runs=$1 best="" start end
  shift
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir "$work/out"
    start=$(seconds)
    (cd "$work" && "$@" >/dev/null)
    end=$(seconds)
    best=$(awk -v a="$best" -v s="$start" -v e="$end" \
      'BEGIN { t = e - s; if (a == "" || t < a) print t; else print a }')
  done
  echo "$best"
}

declare -A per_input
echo "  microseconds per input"
printf "  %7s  %10s  %21s  %10s\n" inputs "verify -q" "to-tiff --output-dir" "to-pdf -o"
for n in "${SIZES[@]}"; do
  head -n "$n" "$work/all.list" >"$work/list"
  runs=$((n <= 1000 ? 3 : 1)) # small batches end in a fraction of a second: the best of three
  line=$(printf "  %7d" "$n")
  widths=(10 21 10)
  column=0
  for command in verify to-tiff to-pdf; do
    case $command in
      verify) t=$(best_of "$runs" "$PDATOOL" verify -q --files-from list) ;;
      to-tiff) t=$(best_of "$runs" "$PDATOOL" to-tiff --files-from list --output-dir out) ;;
      to-pdf) t=$(best_of "$runs" "$PDATOOL" to-pdf --files-from list -o out/all.pdf) ;;
    esac
    per_input[$command,$n]=$(awk -v t="$t" -v n="$n" 'BEGIN { printf "%.1f", t * 1e6 / n }')
    line+=$(printf "  %${widths[column]}s" "${per_input[$command,$n]}")
    column=$((column + 1))
  done
  echo "$line"
done

# A cost that grows with the batch (each input checked against the earlier ones, a list walked
# for every input) is 10 times or more at 100 000 inputs what it is at 1 000; the command's
# start, spread over 1 000 inputs, and cache and scheduling noise move the figure by less than
# half. 1.5 tells the one from the other.
factor=1.5
[ -n "${per_input[verify,1000]:-}" ] || exit 0
for command in verify to-tiff to-pdf; do
  small=${per_input[$command,1000]}
  large=${per_input[$command,$largest]}
  ratio=$(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.2f", a / b }')
  if awk -v r="$ratio" -v f="$factor" 'BEGIN { exit !(r <= f) }'; then
    verdict=holds
  else
    verdict="does not hold"
  fi
  echo "  goal: $command's per-input time at $largest inputs within ${factor}x of that at 1000" \
    "($large us against $small us, $ratio): $verdict"
done
