#!/usr/bin/env bash
# Installs the Debian packages the tests need (when missing), builds
# timconv and runs the test suite in stages:
#
#   native    the normal build (warnings are errors) and all its tests
#   package   the Debian package on a clean Debian system, the Windows zip
#   sanitize  the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   valgrind  the damaged-input table under Valgrind's memcheck
#   windows   the Windows build under Wine
#   fuzz      every fuzz target for a minute
#
# Without arguments every stage runs, in this order; `bash tests/run_all.sh
# sanitize fuzz` runs the stages named. A missing tool skips its stage with
# a message, except with CI=true, where it is a failure. A stage stops at
# its first failing command, the stages after it still run, and the run
# fails at the end, naming every stage that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
all_stages=(native package sanitize valgrind windows fuzz)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  case " ${all_stages[*]} " in
    *" $stage "*) ;;
    *) echo "run_all: unknown stage $stage (stages: ${all_stages[*]})"; exit 2 ;;
  esac
done

bash tests/install_packages.sh

native() {
  echo "== native build and tests"
  cmake -S . -B build -DTIMCONV_WERROR=ON >/dev/null
  cmake --build build -j"$jobs"
  ctest --test-dir build --output-on-failure -j"$jobs"
}

package() {
  echo "== the packages: the Debian package and the Windows zip"
  bash tests/package/deb_test.sh
  bash tests/package/zip_test.sh
}

sanitize() {
  echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTIMCONV_WERROR=ON -DTIMCONV_SANITIZE=ON >/dev/null
  cmake --build build-sanitize -j"$jobs"
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
}

valgrind_stage() {
  echo "== the damaged-input table under Valgrind's memcheck"
  if command -v valgrind >/dev/null; then
    cmake -S . -B build -DTIMCONV_WERROR=ON >/dev/null
    cmake --build build -j"$jobs" --target timconv timconv_tests
    TIMCONV_TEST_WRAPPER="valgrind -q --error-exitcode=99" build/tests/timconv_tests --gtest_filter='*Damaged*'
  elif [ "${CI:-}" = true ]; then
    echo "valgrind is missing"; exit 1
  else
    echo "valgrind is not installed: skipped"
  fi
}

windows() {
  echo "== Windows build under Wine"
  bash tests/windows/run.sh
}

fuzz() {
  echo "== fuzz targets"
  bash fuzz/run.sh
}

failed=()
for stage in "${stages[@]}"; do
  case $stage in
    valgrind) run=valgrind_stage ;;
    *) run=$stage ;;
  esac
  # Each stage in a subshell that ends at its first failing command. Not
  # under `if` or `||`: there bash would ignore set -e inside the stage.
  set +e
  (
    set -e
    "$run"
  )
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    echo "== $stage: FAILED (exit status $status)"
    failed+=("$stage")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== failed stages: ${failed[*]}"
  exit 1
fi
echo "== all tests passed"
