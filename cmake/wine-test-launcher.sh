#!/bin/sh
# Runs one cross-built test program under Wine for CTest:
#   wine-test-launcher.sh WINE PROGRAM [ARGUMENT]...
#
# Now and then Wine ends a program before it has started, with status 1 and
# not a byte of output: in 8 of 116 runs of the whole suite on new Wine
# prefixes under load, one program each (any test), about one start in
# 3,000; it was seen with the program's standard error on a pipe and in a
# file, with a display and without. The test program makes the file that
# TIMCONV_TEST_STARTED names before main() runs
# (tests/windows/started_marker.cpp). A program that failed without making
# it never ran, and is started once more; a program that ran keeps its
# status, so a failing test fails.
wine=$1
shift
marker=$(mktemp "${TMPDIR:-/tmp}/wine-test-started.XXXXXX") || exit 1
for attempt in 1 2; do
  rm -f "$marker"
  TIMCONV_TEST_STARTED=$marker WINEDEBUG=-all WINELOADER=$wine "$wine" "$@"
  status=$?
  if [ "$status" -eq 0 ] || [ -e "$marker" ]; then break; fi
  echo "wine-test-launcher: $1 ended with status $status before it started (attempt $attempt)" >&2
done
rm -f "$marker"
exit "$status"
