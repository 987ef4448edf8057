#!/bin/bash
# installed_debs.sh - the Debian packages installed with dpkg as a Debian user installs them,
# used as a host's developer and a Debian packager use them, and purged again. It runs in a
# mount namespace of its own (unshare -m, as root) with /usr, /etc and /var overlaid by scratch
# directories: dpkg, the ldconfig trigger and everything after them change only those, and
# nothing outside the namespace sees the packages.
#   installed_debs.sh PACKAGES WORK SOURCE_DIR
set -euo pipefail
packages=$1 work=$2 source=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

for dir in usr etc var; do
  mkdir -p "$work/overlay/$dir/upper" "$work/overlay/$dir/work"
  mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$work/overlay/$dir/upper,workdir=$work/overlay/$dir/work" "/$dir"
done
rm -f /var/lib/man-db/auto-update # the manual index is the machine's business, not this test's

debs=("$packages"/*.deb)
names=()
for deb in "${debs[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
dpkg -i "${debs[@]}" >"$work/dpkg-install.log" 2>&1 || { cat "$work/dpkg-install.log"; fail "dpkg -i"; }
ldconfig -p | grep -q 'libvekpda\.so\.1 ' || fail "the ldconfig trigger did not run: no libvekpda.so.1 in the cache"

# A host built with the system's own search paths, no prefix, no run path.
sample=/usr/share/vekpda/samples/chart-g4-300dpi.pda
unset PKG_CONFIG_PATH
cd "$work"
# The pkg-config files name the system's directories, and no -L for the one the linker searches.
expect_pc() { # ARGUMENTS... EXPECTED
  local got; got=$(pkg-config "${@:1:$#-1}"); got=${got%" "}
  [ "$got" = "${!#}" ] || fail "pkg-config ${*:1:$#-1}: '$got', not '${!#}'"
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expect_pc --cflags vekpda "-I/usr/include/vekpda"
expect_pc --libs vekpda "-lvekpda -lderoridu"
expect_pc --variable=libdir vekramn "/usr/lib/$multiarch"
expect_pc --modversion deroridu "51.180"
expect_pc --modversion vekpda "$(dpkg-deb -f "$packages"/libvekpda1_*.deb Version | sed 's/-[^-]*$//')"
# shellcheck disable=SC2046 # pkg-config's words are separate arguments
cc "$source/tests/install/consumer/consumer.c" $(pkg-config --cflags --libs vekpda vekramn) -o consumer-pc
./consumer-pc pkg-config.pda "$sample"
cmake -S "$source/tests/install/consumer" -B cmake-consumer -G Ninja >/dev/null
cmake --build cmake-consumer >/dev/null
cmake-consumer/consumer cmake.pda "$sample"
pdatool verify pkg-config.pda cmake.pda "$sample"
# The Python package where Debian's python3 finds it, on the installed libraries.
/usr/bin/python3 -c 'import sys, vekpda, vekpda.pillow; from PIL import Image
page = vekpda.open(sys.argv[1]).page
im = Image.open(sys.argv[1]); im.load()
assert im.size == (page.width, page.height) and im.format == "PDA", im' "$sample" ||
  fail "the installed vekpda does not open $sample"

# A Debian package of that host: its dependencies from the installed packages' files.
mkdir -p shlibdeps/debian/consumer/DEBIAN shlibdeps/debian/consumer/usr/bin
printf 'Source: consumer\n\nPackage: consumer\nArchitecture: any\n' >shlibdeps/debian/control
cp consumer-pc shlibdeps/debian/consumer/usr/bin/consumer
(cd shlibdeps && dpkg-shlibdeps -O -edebian/consumer/usr/bin/consumer) >shlibdeps.out 2>shlibdeps.err ||
  { cat shlibdeps.err; fail "dpkg-shlibdeps on the consumer"; }
if [ -s shlibdeps.err ]; then cat shlibdeps.err; fail "dpkg-shlibdeps warned"; fi
depends=$(sed -n 's/^shlibs:Depends=//p' shlibdeps.out)
echo "consumer: Depends: $depends"
version=$(dpkg-deb -f "$packages"/libvekpda1_*.deb Version)
for needed in libvekpda1 libvekramn1 libderoridu51; do
  [[ ", $depends," == *", $needed (>= ${version%-*}),"* ]] || fail "consumer's Depends lack $needed (>= ${version%-*}): $depends"
done

# Without libcurl, which is only recommended, everything but URL names works and a URL name
# says why it fails.
mapfile -t curls < <(dpkg-query -W -f='${binary:Package} ${Status}\n' 'libcurl4' 'libcurl3-gnutls' 2>/dev/null |
  sed -n 's/ install ok installed$//p')
if [ ${#curls[@]} -gt 0 ]; then
  dpkg --remove --force-depends "${curls[@]}" >>"$work/dpkg-remove.log" 2>&1 || fail "removing ${curls[*]}"
fi
./consumer-pc without-curl.pda "$sample"
if pdatool info http://127.0.0.1:9/none.pda >no-curl.out 2>&1; then fail "pdatool read a URL without libcurl"; fi
grep -q "no URL client was found" no-curl.out || { cat no-curl.out; fail "pdatool does not say that no URL client was found"; }
echo "without libcurl: $(cat no-curl.out)"

# Purged, the packages leave none of their files behind.
files=()
for name in "${names[@]}"; do
  while IFS= read -r path; do [ -d "$path" ] || files+=("$path"); done < <(dpkg -L "$name")
done
dpkg --purge "${names[@]}" >"$work/dpkg-purge.log" 2>&1 || { cat "$work/dpkg-purge.log"; fail "dpkg --purge"; }
for path in "${files[@]}"; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "left after purge: $path"
done
! ldconfig -p | grep -q 'libvekpda\.so\.1 ' || fail "libvekpda.so.1 is still in the linker cache"
echo "${#names[@]} packages installed, built against, used by dpkg-shlibdeps and purged"
