#!/usr/bin/env bash
# Makes the Debian package with cpack from the native build (build/) and
# checks it:
#
#   - its control fields (name, version, maintainer, dependencies) and its
#     files: the two programs in /usr/bin, their man pages, nothing else;
#   - the programs as unpacked need only libc, libstdc++, libgcc, libm,
#     libpng and zlib;
#   - on a clean Debian system made by debootstrap (minbase, the host's
#     suite and mirror) in a chroot: `apt-get install` installs it (its libpng from the mirror) with the
#     dependencies it names, both programs run, the man pages are in place,
#     the samples convert to the same BMP files as the build's timconv
#     gives, timpack puts them back into the same file, and `dpkg -r`
#     removes it again.
#
# Without debootstrap (or as a user other than root) the clean system is
# left out with a message (with CI=true: a failure). When the mirror cannot
# be reached the package is installed with `dpkg --root` into an empty
# directory instead and its programs are run from there; so it is too when
# debootstrap is missing or the user is not root.
#
# Environment: TIMCONV_DEB_MIRROR=URL, the Debian mirror for debootstrap
# (default: the one the host's apt sources name).
set -uo pipefail
cd "$(dirname "$0")/../.."
source_dir=$(pwd)
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4

failures=0
fail() {
  echo "deb: FAILED: $*"
  failures=$((failures + 1))
}
missing() {
  if [ "${CI:-}" = true ]; then fail "$1 is missing"; else echo "deb: skipped: $1 is missing"; fi
}
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    missing "$tool"
    exit $((failures > 0))
  fi
done

version=$(sed -n 's/^project(timconv VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb=$source_dir/build/timconv_${version}_${arch}.deb
scratch=$(mktemp -d "${TMPDIR:-/tmp}/timconv-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

echo "== the Debian package (cpack in build/)"
rm -f "$deb"
if ! cmake -S . -B build -DTIMCONV_WERROR=ON >/dev/null ||
   ! cmake --build build -j"$jobs" ||
   ! (cd build && cpack -G DEB >"$scratch/cpack.log" 2>&1); then
  cat "$scratch/cpack.log" 2>/dev/null
  fail "building the package"
  exit 1
fi
[ -f "$deb" ] || { fail "cpack made no $(basename "$deb")"; cat "$scratch/cpack.log"; exit 1; }
echo "made $(basename "$deb")"

# field NAME: the control field's value.
field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
  local value
  value=$(field "$1")
  [ "$value" = "$2" ] || fail "control field $1 is '$value', not '$2'"
}
expect_field Package timconv
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Maintainer "timconv developers"
summary=$(field Description | head -n1)
[ -n "$summary" ] || fail "the package has no description"
depends=$(field Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libgcc-s1 libpng16-16; do
  grep -Eq "(^|, )${library//+/\\+}( |,|$)" <<<"$depends" || fail "Depends does not name $library: $depends"
done
installed_size=$(field Installed-Size)
[ "${installed_size:-0}" -gt 0 ] || fail "Installed-Size is '$installed_size'"

echo "== the package's files"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort)
expected=$(printf '%s\n' \
  "-rw-r--r-- root/root ./usr/share/man/man1/timconv.1.gz" \
  "-rw-r--r-- root/root ./usr/share/man/man1/timpack.1.gz" \
  "-rwxr-xr-x root/root ./usr/bin/timconv" \
  "-rwxr-xr-x root/root ./usr/bin/timpack" | sort)
if [ "$files" != "$expected" ]; then
  fail "the package's files are not the programs and their man pages:"
  diff <(echo "$expected") <(echo "$files")
fi
dpkg-deb -x "$deb" "$scratch/unpacked"
for page in timconv timpack; do
  gzip -dc "$scratch/unpacked/usr/share/man/man1/$page.1.gz" | cmp -s - "docs/$page.1" ||
    fail "$page.1.gz is not docs/$page.1"
done
for program in timconv timpack; do
  path=$scratch/unpacked/usr/bin/$program
  out=$("$path" --version) || fail "$program --version from the package: status $?"
  [ "$out" = "$program $version" ] || fail "$program --version from the package printed '$out'"
  # The libraries it needs: libc, libstdc++, libgcc, libm, and libpng with
  # its zlib for PNG files; no others.
  while read -r library; do
    case "$library" in
      linux-vdso.so.* | ld-linux*.so.* | /lib*/ld-linux*.so.* | libc.so.6 | libstdc++.so.6 | libgcc_s.so.1 | libm.so.6 | \
        libpng16.so.16 | libz.so.1)
        ;;
      *) fail "$program needs $library" ;;
    esac
  done < <(ldd "$path" | awk '{print $1}')
done

# The conversions that follow, on the clean system or off the unpacked
# package: the BMP files the build's own timconv writes of the samples.
mkdir -p "$scratch/expected"
build/timconv -o "$scratch/expected" samples/* >/dev/null || fail "build/timconv on the samples"
expected_bmps=$(cd "$scratch/expected" && ls | sort)
[ "$(wc -l <<<"$expected_bmps")" -eq 8 ] || fail "build/timconv wrote $(wc -l <<<"$expected_bmps") BMP files of the samples, not 8"

# compare_outputs DIR WHERE: DIR holds the BMP files of the samples, as
# build/timconv writes them.
compare_outputs() {
  local got name
  got=$(cd "$1" && ls | sort)
  if [ "$got" != "$expected_bmps" ]; then
    fail "$2: the samples gave $(wc -l <<<"$got") files, not the 8 BMP files:"
    diff <(echo "$expected_bmps") <(echo "$got")
    return
  fi
  for name in $got; do
    cmp -s "$1/$name" "$scratch/expected/$name" || fail "$2: $name differs from build/timconv's"
  done
  echo "$2: the samples gave the 8 BMP files, as build/timconv's"
}

# The suite and mirror the host's apt uses (deb822 or one-line sources).
host_suite() {
  sed -n 's/^VERSION_CODENAME=//p' /etc/os-release
}
host_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk '/^URIs:/ {print $2}' | grep -E '/debian/?$' | head -n1)
  [ -n "$uri" ] || uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
                         awk '$1 == "deb" {for (i = 2; i <= NF; i++) if ($i !~ /^\[/) {print $i; break}}' |
                         grep -E '/debian/?$' | head -n1)
  echo "${uri:-http://deb.debian.org/debian}"
}

# The checks on the installed package, as a script run inside the clean
# system: /tmp/timconv.deb and /samples are copied there.
cat >"$scratch/inside.sh" <<EOF
set -u
status=0
fail() { echo "deb: FAILED (clean system): \$*"; status=1; }
# The package's dependencies a minimal system lacks (libpng) come from its
# mirror, as a user's apt would fetch them.
apt-get update -q >/dev/null || { fail "apt-get update: status \$?"; exit 1; }
apt-get install -y -q --no-install-recommends /tmp/timconv.deb >/dev/null ||
  { fail "apt-get install /tmp/timconv.deb: status \$?"; exit 1; }
dpkg-query -W -f='\${Status}' timconv | grep -q "install ok installed" || fail "timconv is not installed"
for program in timconv timpack; do
  [ "\$(command -v \$program)" = /usr/bin/\$program ] || fail "\$program is not /usr/bin/\$program"
  out=\$(\$program --version) || fail "\$program --version: status \$?"
  echo "\$program --version: \$out"
  [ "\$out" = "\$program $version" ] || fail "\$program --version printed '\$out'"
  \$program --help >/dev/null || fail "\$program --help: status \$?"
  if command -v man >/dev/null; then
    man -w \$program >/dev/null || fail "man -w \$program finds no page"
  fi
  page=/usr/share/man/man1/\$program.1.gz
  gzip -dc "\$page" | grep -q "^\\.TH \${program^^} 1 " || fail "\$page is not \$program's man page in section 1"
done
mkdir -p /tmp/out /tmp/new
timconv -o /tmp/out /samples/* >/tmp/timconv.log || { cat /tmp/timconv.log; fail "timconv on the samples: status \$?"; }
timpack -o /tmp/new /samples/ROOM.PAK /tmp/out >/tmp/timpack.log 2>&1 ||
  { cat /tmp/timpack.log; fail "timpack putting the BMP files back: status \$?"; }
cmp -s /tmp/new/ROOM.PAK /samples/ROOM.PAK || fail "timpack did not give ROOM.PAK back byte for byte"
dpkg -r timconv >/dev/null || fail "dpkg -r: status \$?"
for path in /usr/bin/timconv /usr/bin/timpack /usr/share/man/man1/timconv.1.gz /usr/share/man/man1/timpack.1.gz; do
  [ ! -e "\$path" ] || fail "\$path is still there after dpkg -r"
done
exit \$status
EOF

clean_system=
if ! command -v debootstrap >/dev/null; then
  missing "debootstrap"
elif [ "$(id -u)" -ne 0 ]; then
  if [ "${CI:-}" = true ]; then fail "a clean system needs root"; else echo "deb: skipped: a clean system needs root"; fi
else
  suite=$(host_suite)
  mirror=${TIMCONV_DEB_MIRROR:-$(host_mirror)}
  echo "== a clean system: debootstrap --variant=minbase ${suite:-?} from $mirror"
  if [ -n "$suite" ] &&
     timeout 600 debootstrap --variant=minbase "$suite" "$scratch/root" "$mirror" >"$scratch/debootstrap.log" 2>&1; then
    clean_system=$scratch/root
  else
    tail -n 5 "$scratch/debootstrap.log" 2>/dev/null
    echo "deb: debootstrap did not make a system (no mirror?): the package goes into an empty root instead"
  fi
fi

if [ -n "$clean_system" ]; then
  cp "$deb" "$clean_system/tmp/timconv.deb"
  mkdir -p "$clean_system/samples"
  cp samples/* "$clean_system/samples/"
  cp "$scratch/inside.sh" "$clean_system/tmp/inside.sh"
  # /proc for the programs (their own path), in a mount namespace of its
  # own, so that nothing stays mounted when it ends. Where no mount
  # namespace can be made (this script itself run in a chroot, whose root
  # is no mount point), /proc is mounted for the run and unmounted after.
  inside='exec chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash /tmp/inside.sh'
  run_inside() {
    if unshare --mount --fork true 2>/dev/null; then
      unshare --mount --fork sh -c "mount -t proc proc \"\$1/proc\" && $inside" sh "$clean_system"
      return
    fi
    echo "deb: no mount namespace here: /proc mounted for the run and unmounted after"
    mount -t proc proc "$clean_system/proc" || return 1
    local status=0
    sh -c "$inside" sh "$clean_system" || status=$?
    umount "$clean_system/proc"
    return $status
  }
  if run_inside; then
    compare_outputs "$clean_system/tmp/out" "clean system"
  else
    fail "the package on the clean system"
  fi
else
  echo "== the package installed with dpkg --root into an empty directory"
  root=$scratch/empty-root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  # The libraries it depends on are the host's; the empty root has none.
  if dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >"$scratch/dpkg.log" 2>&1; then
    for program in timconv timpack; do
      [ -x "$root/usr/bin/$program" ] || fail "dpkg --root installed no /usr/bin/$program"
    done
    mkdir -p "$scratch/root-out"
    "$root/usr/bin/timconv" -o "$scratch/root-out" samples/* >/dev/null || fail "the installed timconv on the samples"
    compare_outputs "$scratch/root-out" "dpkg --root"
    dpkg --root="$root" -r timconv >/dev/null 2>&1 || fail "dpkg --root -r"
    [ ! -e "$root/usr/bin/timconv" ] || fail "/usr/bin/timconv is still there after dpkg -r"
  else
    cat "$scratch/dpkg.log"
    fail "dpkg --root -i"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "deb: $failures failure(s)"
  exit 1
fi
echo "deb: all passed"
