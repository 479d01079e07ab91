#!/usr/bin/env bash
# A long fuzzing campaign: every target built to explore fast (no
# sanitizers, no comparison tracing: TIMCONV_FUZZ_EXPLORE), run in fork
# mode from its corpus, then every input the campaign added replayed
# under AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   FUZZ_SECONDS   seconds per target (default 600)
#   FUZZ_WORKERS   fork-mode workers per target (default 2); FUZZ_WORKERS_<name>
#                  for one target (FUZZ_WORKERS_convert_whole for convert-whole)
#   FUZZ_TARGETS   targets to run (default: all)
#   FUZZ_OUT       where new inputs, logs and findings go (default: a scratch folder)
#
# fuzz_convert runs twice: with libFuzzer's default length limit, and as
# "convert-whole" with -max_len of a whole game file (458,752 bytes).
# Each log ends with libFuzzer's final counters (stat::number_of_executed_units,
# stat::peak_rss_mb) and its last status lines (cov: edges, ft: features).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-600}
workers=${FUZZ_WORKERS:-2}
targets=${FUZZ_TARGETS:-"convert convert-whole unpack tim differential pattern bmp"}
out=${FUZZ_OUT:-$(mktemp -d)}
mkdir -p "$out"

cmake -S . -B build-fuzz-explore -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
  -DTIMCONV_FUZZ=ON -DTIMCONV_FUZZ_EXPLORE=ON -DTIMCONV_TESTS=OFF >/dev/null
cmake --build build-fuzz-explore -j"$(nproc)"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTIMCONV_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$(nproc)" --target \
  $(for name in $targets; do echo "replay_${name%-whole}"; done | sort -u)

pids=()
for name in $targets; do
  target=${name%-whole}
  extra=()
  [ "$name" = convert-whole ] && extra=(-max_len=458752)
  mkdir -p "$out/$name/new"
  workers_of="FUZZ_WORKERS_${name//-/_}"
  build-fuzz-explore/fuzz/fuzz_"$target" -fork="${!workers_of:-$workers}" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=2048 -dict=fuzz/timconv.dict -print_final_stats=1 "${extra[@]}" \
    -artifact_prefix="$out/$name/" "$out/$name/new" "fuzz/corpus/$target" >"$out/$name/log" 2>&1 &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

for name in $targets; do
  target=${name%-whole}
  status=$(grep -E '^#[0-9]+' "$out/$name/log" | tail -n 1 || true)
  echo "fuzz_$name: ${status:-no status line}"
  if ls "$out/$name"/crash-* "$out/$name"/timeout-* "$out/$name"/oom-* >/dev/null 2>&1; then
    echo "fuzz_$name: FINDINGS in $out/$name"
    failed=1
  fi
  # What the campaign added, under the sanitizers.
  if ! build-sanitize/fuzz/replay_"$target" "$out/$name/new" >"$out/$name/replay.log" 2>&1; then
    echo "fuzz_$name: the sanitized replay of its new inputs FAILED (see $out/$name/replay.log)"
    failed=1
  fi
done
echo "campaign output: $out"
exit $failed
