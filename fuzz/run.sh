#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs each one for FUZZ_SECONDS seconds (60 by default),
# side by side, from its checked-in corpus. New inputs go to a scratch
# folder; a crash, a leak or a timeout fails the run and its input is
# kept under FUZZ_ARTIFACTS (a scratch folder by default), with the
# targets' logs. The scratch folders are removed at the end, the default
# artifacts folder too unless a target failed: then its path is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
if ! command -v clang++ >/dev/null; then
  if [ "${CI:-}" = true ]; then echo "clang++ is missing"; exit 1; fi
  echo "clang++ is not installed: fuzz targets skipped"; exit 0
fi
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTIMCONV_FUZZ=ON -DTIMCONV_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)"

tmp=${TMPDIR:-/tmp}
if [ -n "${FUZZ_ARTIFACTS:-}" ]; then
  artifacts=$FUZZ_ARTIFACTS
  own_artifacts=false
  mkdir -p "$artifacts"
else
  artifacts=$(mktemp -d "$tmp/timconv-fuzz-artifacts.XXXXXX")
  own_artifacts=true
fi
# The new inputs of every target, in folders of their own under one.
new_inputs=$(mktemp -d "$tmp/timconv-fuzz-inputs.XXXXXX")
keep_artifacts=false
pids=()
targets=()
cleanup() {
  rm -rf "$new_inputs"
  if $keep_artifacts; then
    echo "fuzz: the findings and the logs are kept in $artifacts"
  elif $own_artifacts; then
    rm -rf "$artifacts"
  fi
}
trap cleanup EXIT
# Interrupted: the targets still running end too, and their folders go.
interrupted() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait || true
  exit 130
}
trap interrupted INT TERM

for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  [ -x "build-fuzz/fuzz/fuzz_$target" ] || continue
  scratch=$new_inputs/$target
  mkdir "$scratch"
  build-fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=1024 \
    -dict=fuzz/timconv.dict -artifact_prefix="$artifacts/$target-" -print_final_stats=1 \
    "$scratch" "$corpus" >"$artifacts/$target.log" 2>&1 &
  pids+=($!)
  targets+=("$target")
done
failed=0
for k in "${!pids[@]}"; do
  if wait "${pids[$k]}"; then
    echo "fuzz_${targets[$k]}: $(grep -E '^stat::number_of_executed_units' "$artifacts/${targets[$k]}.log" | awk '{print $2}') inputs, no finding"
  else
    echo "fuzz_${targets[$k]}: FINDING (see $artifacts/${targets[$k]}.log)"
    tail -n 40 "$artifacts/${targets[$k]}.log"
    failed=1
    keep_artifacts=true
  fi
done
pids=()
exit $failed
