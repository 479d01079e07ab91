#!/bin/sh
# Runs one cross-built test program under Wine for CTest:
#   wine-test-launcher.sh WINE PROGRAM [ARGUMENT]...
#
# The program's standard error goes to a file, which is copied to standard
# error once the program has ended. With standard error on CTest's pipe,
# Wine now and then ended a test program at once, with status 1 and not a
# byte of output, before its main() ran: in 7 of 67 runs of the whole
# suite on new Wine prefixes, one test each (about one program start in
# 3,000, any test). With the file, none in 74 such runs; a launcher that
# only passed the program on to Wine still saw it (1 in 17).
wine=$1
shift
errors=$(mktemp "${TMPDIR:-/tmp}/wine-test-stderr.XXXXXX") || exit 1
WINEDEBUG=-all WINELOADER=$wine "$wine" "$@" 2>"$errors"
status=$?
cat "$errors" >&2
rm -f "$errors"
exit $status
