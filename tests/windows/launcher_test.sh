#!/usr/bin/env bash
# The Wine test launcher (cmake/wine-test-launcher.sh) with stand-ins for
# Wine: a program that Wine ended before it started is run once more, a
# program that ran keeps its status, whatever it is.
set -u
cd "$(dirname "$0")/../.."
launcher=cmake/wine-test-launcher.sh
scratch=$(mktemp -d "${TMPDIR:-/tmp}/launcher-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

# A stand-in for Wine: its first runs (as many as FAILS says) end with
# status 1 before the program starts; then it "starts" the program (makes
# the marker) and ends with STATUS. Each run is counted in a file.
cat >"$scratch/wine" <<'STANDIN'
#!/bin/sh
count=$(($(cat "$STANDIN_COUNT" 2>/dev/null || echo 0) + 1))
echo "$count" >"$STANDIN_COUNT"
if [ "$count" -le "$FAILS" ]; then exit 1; fi
: >"$TIMCONV_TEST_STARTED"
echo "output of $1"
exit "$STATUS"
STANDIN
chmod +x "$scratch/wine"

# case: fails-before-start, status when started, expected status, expected runs
while read -r fails status expected runs what; do
  rm -f "$scratch/count"
  output=$(STANDIN_COUNT=$scratch/count FAILS=$fails STATUS=$status "$launcher" "$scratch/wine" test.exe 2>"$scratch/err")
  got=$?
  got_runs=$(cat "$scratch/count")
  notes=$(grep -c "ended with status 1 before it started" "$scratch/err")
  started=$([ "$runs" -gt "$fails" ] && echo "output of test.exe")
  if [ "$got" -ne "$expected" ] || [ "$got_runs" -ne "$runs" ] || [ "$notes" -ne "$fails" ] ||
     [ "$output" != "$started" ]; then
    echo "launcher: FAILED: $what: status $got (expected $expected), $got_runs runs (expected $runs)," \
      "$notes notes, output '$output'"
    failures=$((failures + 1))
  else
    echo "launcher: ok: $what"
  fi
done <<'CASES'
0 0 0 1 a program that passes runs once
0 1 1 1 a test that fails is not run again
0 3 3 1 any other status of a program that ran stays
1 0 0 2 ended before it started: run once more, and passes
1 1 1 2 ended before it started, then fails: its failure stays
2 0 1 2 ended before it started twice: no third run, status 1
CASES
[ "$failures" -eq 0 ]
