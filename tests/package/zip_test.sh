#!/usr/bin/env bash
# Makes the Windows zip with cpack from the MinGW-w64 build (build-windows/)
# and checks it:
#
#   - it holds one folder with timconv.exe, timpack.exe, README.txt,
#     HOW-TO-START.txt and the samples, nothing else;
#   - README.txt is README.md with CRLF line ends; HOW-TO-START.txt has CRLF
#     line ends, the version, and the example commands of README.md's
#     section for translators and modders, written for cmd.exe;
#   - under Wine, where it is installed: both programs print their version,
#     and those commands, run by cmd.exe in the unpacked folder, give the
#     BMP files and the game files back as the start text says.
#
# A missing MinGW-w64 or Wine skips what needs it, with a message; with
# CI=true it is a failure.
set -uo pipefail
cd "$(dirname "$0")/../.."
source_dir=$(pwd)
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4

failures=0
fail() {
  echo "zip: FAILED: $*"
  failures=$((failures + 1))
}
missing() {
  if [ "${CI:-}" = true ]; then fail "$1 is missing"; else echo "zip: skipped: $1 is missing"; fi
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
for tool in x86_64-w64-mingw32-g++ unzip python3; do
  if ! command -v "$tool" >/dev/null; then
    missing "$tool"
    exit $((failures > 0))
  fi
done

version=$(sed -n 's/^project(timconv VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
folder=timconv-$version-windows-x64
zip=$source_dir/build-windows/$folder.zip
scratch=$(mktemp -d "${TMPDIR:-/tmp}/timconv-zip.XXXXXX")
wineserver=
cleanup() {
  if [ -n "$wineserver" ] && [ -d "${WINEPREFIX:-}" ]; then "$wineserver" -k 2>/dev/null; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== the Windows zip (cpack in build-windows/)"
rm -f "$zip"
if ! cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
       -DTIMCONV_WERROR=ON >/dev/null ||
   ! cmake --build build-windows -j"$jobs" ||
   ! (cd build-windows && cpack -G ZIP >"$scratch/cpack.log" 2>&1); then
  cat "$scratch/cpack.log" 2>/dev/null
  fail "building the zip"
  exit 1
fi
[ -f "$zip" ] || { fail "cpack made no $(basename "$zip")"; cat "$scratch/cpack.log"; exit 1; }
echo "made $(basename "$zip")"

listed=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
expected=$( (printf '%s\n' timconv.exe timpack.exe README.txt HOW-TO-START.txt
             cd samples && ls | sed 's|^|samples/|') | sed "s|^|$folder/|" | sort)
if [ "$listed" != "$expected" ]; then
  fail "the zip does not hold the programs, the two texts and the samples:"
  diff <(echo "$expected") <(echo "$listed")
fi
unzip -q "$zip" -d "$scratch/unpacked" || fail "unzip"
top=$scratch/unpacked/$folder
for sample in samples/*; do
  cmp -s "$sample" "$top/$sample" || fail "$sample in the zip differs"
done

# The texts, and the start text's commands against README.md's: written
# for cmd.exe (backslashes, no `build/`, no `-p`, no comments), the same
# commands in the same order.
python3 - "$top" "$version" >"$scratch/commands.txt" <<'EOF' || fail "the texts in the zip"
import re, sys
top, version = sys.argv[1], sys.argv[2]
failed = False
def fail(message):
    global failed
    failed = True
    print("zip: FAILED:", message, file=sys.stderr)
readme = open("README.md", "rb").read()
readme_txt = open(f"{top}/README.txt", "rb").read()
if readme_txt != readme.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"):
    fail("README.txt is not README.md with CRLF line ends")
start = open(f"{top}/HOW-TO-START.txt", "rb").read()
if b"\n" in start.replace(b"\r\n", b""):
    fail("HOW-TO-START.txt has a line end that is not CRLF")
start = start.decode("utf-8").replace("\r\n", "\n")
if f"Version {version}." not in start or "@" in start:
    fail(f"HOW-TO-START.txt does not name version {version}")
section = readme.decode("utf-8").split("## For translators and modders", 1)[1].split("\n## ", 1)[0]
wanted = []
for line in section.splitlines():
    if not line.startswith("    ") or line.startswith("    timpack [OPTION]"):
        continue
    command = line.split("#", 1)[0].strip()
    if not command:
        continue
    command = command.replace("mkdir -p ", "mkdir ").replace("build/", "")
    wanted.append(re.sub(r"/(?=\S)", r"\\", command))
given = [line.strip() for line in start.splitlines()
         if line.startswith("    ") and line.split()[0] in ("mkdir", "timconv", "timpack")]
if not wanted:
    fail("no example commands found in README.md")
if given != wanted:
    fail("HOW-TO-START.txt's commands are not README.md's for cmd.exe:\n  "
         + "\n  ".join(given) + "\nin place of\n  " + "\n  ".join(wanted))
print("\n".join(given))
sys.exit(1 if failed else 0)
EOF

wine=$(first_of wine64 /usr/lib/wine/wine64 wine) || wine=
wineserver=$(first_of wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver) || wineserver=
if [ -z "$wine" ] || [ -z "$wineserver" ]; then
  missing "Wine (wine64)"
  wineserver=
else
  echo "== the unpacked zip under Wine"
  export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  case "$wine" in */wine64) export WINELOADER=$wine ;; esac
  mkdir -p "$WINEPREFIX"
  "$wineserver" -p
  if ! "$wine" wineboot -i >/dev/null 2>&1; then
    fail "wineboot"
  else
    for program in timconv timpack; do
      out=$(cd "$top" && "$wine" "$program.exe" --version 2>/dev/null | tr -d '\r')
      [ "$out" = "$program $version" ] || fail "$program.exe --version printed '$out'"
      echo "$program.exe --version: $out"
    done
    # The start text's commands as a batch file, each one's status checked.
    {
      echo "@echo off"
      while read -r command; do
        printf '%s\r\nif errorlevel 1 exit /b 1\r\n' "$command"
      done <"$scratch/commands.txt"
      printf 'exit /b 0\r\n'
    } >"$top/commands.bat"
    if (cd "$top" && "$wine" cmd /c commands.bat >"$scratch/commands.log" 2>&1); then
      for name in ROOM00 ROOM01 ROOM02 ROOM03 TITLE; do
        [ -s "$top/pictures/$name.BMP" ] || fail "the commands wrote no pictures\\$name.BMP"
      done
      for name in ROOM00 ROOM01 ROOM02 ROOM03; do
        cmp -s "$top/check/$name.BMP" "$top/pictures/$name.BMP" ||
          fail "check\\$name.BMP is not pictures\\$name.BMP"
      done
      # Nothing was edited, so the files come back byte for byte.
      cmp -s "$top/new/ROOM.PAK" samples/ROOM.PAK || fail "new\\ROOM.PAK is not samples\\ROOM.PAK"
      cmp -s "$top/new/TITLE.TIM" samples/TITLE.TIM || fail "new\\TITLE.TIM is not samples\\TITLE.TIM"
      echo "the start text's commands ran under Wine's cmd.exe"
    else
      tr -d '\r' <"$scratch/commands.log"
      fail "the start text's commands under Wine's cmd.exe"
    fi
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "zip: $failures failure(s)"
  exit 1
fi
echo "zip: all passed"
