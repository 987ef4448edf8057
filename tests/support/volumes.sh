#!/usr/bin/env bash
# volumes.sh - the fixture of the tests on volumes of their own: two fresh small tmpfs volumes,
# for the Windows build each the root of a Wine drive with a serial number of its own. Fresh
# volumes number their files alike, so the first file made on each has the same index on both.
#
#   volumes.sh setup|cleanup DIR STATE SIZE -- [COMMAND...]
#
# DIR holds the mount points 1 and 2, each a volume of SIZE (tmpfs's size option: 1m, 8m); COMMAND, when given, runs vek_wine_drives under Wine.
# setup writes the roots to STATE (the mount points, or the drives "K: L:"), or "unavailable:
# REASON" when the volumes cannot be made, for the tests to skip with; it fails only on a wrong
# call. cleanup takes everything down again.
set -u
usage() { echo "usage: $0 setup|cleanup DIR STATE SIZE -- [COMMAND...]" >&2; exit 2; }
[ $# -ge 5 ] && [ "$5" = -- ] || usage
action=$1 dir=$2 state=$3 size=$4
shift 5

# What an earlier run left, interrupted or not: its drives, then its mounts.
take_down() {
  local drives=""
  [ -f "$state" ] && read -r drives <"$state"
  case "$drives" in
    unavailable:* | "") ;;
    /*) ;; # mount points: nothing defined
    *) "$@" remove $drives >/dev/null || echo "volumes: the drives $drives stay defined" >&2 ;;
  esac
  for n in 1 2; do
    if mountpoint -q "$dir/$n"; then
      umount "$dir/$n" || umount -l "$dir/$n"
    fi
    rmdir "$dir/$n" 2>/dev/null
  done
  rm -f "$state"
}

unavailable() {
  echo "volumes: $*" >&2
  echo "unavailable: $*" >"$state"
  exit 0
}

case "$action" in
  cleanup)
    take_down "$@"
    exit 0
    ;;
  setup) ;;
  *) usage ;;
esac

take_down "$@"
mkdir -p "$(dirname "$state")"
[ "$(id -u)" -eq 0 ] || unavailable "mounting a tmpfs volume needs root (running as $(id -un))"
for n in 1 2; do
  mkdir -p "$dir/$n" || unavailable "cannot make $dir/$n"
  output=$(mount -t tmpfs -o "size=$size,mode=0777" "vekpda-volume-$n" "$dir/$n" 2>&1) ||
    { take_down "$@"; unavailable "mount refused a tmpfs volume: $output"; }
  # The serial number Wine gives the drive; its file is the volume's first, on both alike.
  printf '5645%04x\n' "$n" >"$dir/$n/.windows-serial"
done
if [ $# -eq 0 ]; then
  echo "$dir/1 $dir/2" >"$state"
  echo "volumes: $dir/1 and $dir/2"
  exit 0
fi
drives=$("$@" define "$dir/1" "$dir/2" | tr -d '\r') ||
  { take_down "$@"; unavailable "Wine did not take the volumes as drives"; }
[ -n "$drives" ] || { take_down "$@"; unavailable "Wine named no drives"; }
echo "$drives" >"$state"
echo "volumes: $dir/1 and $dir/2 are the drives $drives"
