#!/usr/bin/env bash
# Builds timconv and timpack for 64-bit Windows with MinGW-w64 and tests
# them under Wine: the cross-built unit tests through CTest, the end-to-end
# tests against timconv.exe side by side with the Linux build, timpack's
# command-line table and the samples put back by timpack.exe, and the
# open-file dialog on an Xvfb display driven with xdotool.
#
# A missing tool skips what needs it, with a message; with CI=true it is a
# failure. Wine is started once, in a scratch prefix that is removed again.
#
# Environment: TIMCONV_DIALOG_SCREENSHOT=FILE.png saves a picture of the
# dialog (ImageMagick's import).
set -uo pipefail
cd "$(dirname "$0")/../.."
source_dir=$(pwd)
jobs=$(nproc)

failures=0
fail() {
  echo "windows: FAILED: $*"
  failures=$((failures + 1))
}
# missing WHAT: a failure under CI, else a skip of whatever needs it.
missing() {
  if [ "${CI:-}" = true ]; then
    fail "$1 is missing"
  else
    echo "windows: skipped: $1 is missing"
  fi
}
first_of() {
  local candidate
  for candidate in "$@"; do
    if command -v "$candidate" >/dev/null 2>&1; then
      command -v "$candidate"
      return 0
    fi
  done
  return 1
}

compiler=$(first_of x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++) || compiler=
# Debian's wine64 package has the 64-bit loader and server under
# /usr/lib/wine; the `wine` package adds the usual names.
wine=$(first_of wine64 /usr/lib/wine/wine64 wine) || wine=
wineserver=$(first_of wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver) || wineserver=
python=$(first_of /usr/bin/python3 python3) || python=
xvfb=$(first_of Xvfb) || xvfb=
xdotool=$(first_of xdotool) || xdotool=

if [ -z "$compiler" ]; then missing "MinGW-w64 (g++-mingw-w64-x86-64)"; fi
if [ -z "$wine" ] || [ -z "$wineserver" ]; then missing "Wine (wine64)"; fi
if [ -z "$python" ]; then missing "python3"; fi
if [ -z "$compiler" ] || [ -z "$wine" ] || [ -z "$wineserver" ] || [ -z "$python" ]; then
  exit $((failures > 0))
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/timconv-windows.XXXXXX")
xvfb_pid=
cleanup() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then "$wineserver" -k 2>/dev/null; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== Windows cross build (MinGW-w64)"
if ! cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
       -DTIMCONV_WERROR=ON >/dev/null ||
   ! cmake --build build-windows -j"$jobs"; then
  fail "the cross build"
  exit 1
fi
# The Linux build of the same sources, for the byte-for-byte comparison, and
# its test tools that make and check raw disc images.
if ! cmake -S . -B build-windows-linux -DTIMCONV_TESTS=ON -DTIMCONV_WERROR=ON >/dev/null ||
   ! cmake --build build-windows-linux -j"$jobs" --target timconv timpack wrap_iso check_sectors apply_ppf; then
  fail "the Linux build"
  exit 1
fi
exe=$source_dir/build-windows/timconv.exe
timpack_exe=$source_dir/build-windows/timpack.exe
linux_exe=$source_dir/build-windows-linux/timconv
linux_timpack=$source_dir/build-windows-linux/timpack
# One folder of the Linux programs and tools for the disc tests.
linux_tools=$scratch/linux-tools
mkdir -p "$linux_tools"
for tool in timconv timpack tests/wrap_iso tests/check_sectors tests/apply_ppf; do
  cp "$source_dir/build-windows-linux/$tool" "$linux_tools/" 2>/dev/null
done

for program in "$exe" "$timpack_exe"; do
  name=$(basename "$program")
  echo "== $name: a 64-bit console program that needs only system DLLs"
  headers=$(x86_64-w64-mingw32-objdump -p "$program")
  grep -q 'Magic.*020b' <<<"$headers" || fail "$name is not a 64-bit (PE32+) program"
  grep -q 'Subsystem.*(Windows CUI)' <<<"$headers" || fail "$name is not a console program"
  while read -r dll; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | comdlg32.dll | user32.dll | ole32.dll) echo "imports $dll" ;;  # ole32: COM, for the Windows Imaging Component
      *) fail "$name needs $dll" ;;
    esac
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
done

# The X server first, so that every Wine process, Wine's own desktop
# included, runs on it.
if [ -n "$xvfb" ]; then
  "$xvfb" -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$scratch/display" \
    >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
  done
  if [ -s "$scratch/display" ]; then
    export DISPLAY=":$(head -n1 "$scratch/display")"
  else
    fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
    xvfb=
  fi
else
  missing "Xvfb (xvfb)"
fi
if [ -z "$xdotool" ]; then missing "xdotool"; fi

echo "== starting Wine"
export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "$wine" in */wine64) export WINELOADER=$wine ;; esac
mkdir -p "$WINEPREFIX"
"$wineserver" -p
if ! "$wine" wineboot -i >/dev/null 2>&1; then
  fail "wineboot"
  exit 1
fi
# wineboot returns while the new prefix is still being set up: wineboot.exe
# and rundll32 installing wine.inf go on in the background for some
# seconds, and a test program started then may fail at once, without a
# word. Wait until they are done and the registry is written (a minute at
# most).
for _ in $(seq 1 120); do
  if [ -f "$WINEPREFIX/system.reg" ] && ! pgrep -f 'wineboot\.exe|rundll32\.exe' >/dev/null; then break; fi
  sleep 0.5
done

# A Japanese locale for the Japanese-name cases, compiled into the scratch
# directory: Wine takes its code page (932) from it.
locpath=
mkdir -p "$scratch/locale"
if command -v localedef >/dev/null 2>&1 && [ -f /usr/share/i18n/locales/ja_JP ] &&
   localedef -i ja_JP -f UTF-8 "$scratch/locale/ja_JP.UTF-8" >/dev/null 2>&1; then
  locpath=$scratch/locale
else
  missing "the ja_JP locale source (locales)"
fi
locale_option=()
if [ -n "$locpath" ]; then locale_option=(--locpath "$locpath"); fi

echo "== the launcher that runs them"
bash tests/windows/launcher_test.sh || fail "the test launcher"

echo "== unit tests under Wine"
# A test program that Wine leaves hanging (seen once in about 100 runs of
# the suite on new prefixes under load: blocked reading Wine's server pipe,
# using no processor time) is stopped after 120 seconds, 8 times the slowest
# test's time under load, and run once more. A test that fails is not run
# again.
ctest --test-dir build-windows --output-on-failure -j"$jobs" --timeout 120 --repeat after-timeout:2 ||
  fail "unit tests"

echo "== end-to-end tests under Wine"
version=$(sed -n 's/^project(timconv VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
"$python" tests/windows/e2e.py --wine "$wine" --exe "$exe" --linux "$linux_exe" --timpack "$timpack_exe" \
  --linux-timpack "$linux_timpack" --version "$version" --linux-tools "$linux_tools" \
  "${locale_option[@]}" || fail "end-to-end tests"

if [ -n "$xvfb" ] && [ -n "$xdotool" ]; then
  echo "== the open-file dialog under Xvfb"
  screenshot_option=()
  if [ -n "${TIMCONV_DIALOG_SCREENSHOT:-}" ]; then
    screenshot_option=(--screenshot "$(realpath "$TIMCONV_DIALOG_SCREENSHOT")")
  fi
  "$python" tests/windows/dialog.py --wine "$wine" --exe "$exe" --linux "$linux_exe" \
    "${locale_option[@]}" "${screenshot_option[@]}" || fail "dialog tests"
fi

if [ "$failures" -gt 0 ]; then
  echo "windows: $failures failure(s)"
  exit 1
fi
echo "windows: all passed"
