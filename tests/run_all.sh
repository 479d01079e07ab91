#!/usr/bin/env bash
# Installs the Debian packages the tests need (when missing), builds
# timconv and runs the whole test suite: the normal build (warnings
# are errors), the same tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the Windows build under Wine where the
# tools for it are there (with CI=true they must be).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash tests/install_packages.sh

echo "== native build and tests"
cmake -S . -B build -DTIMCONV_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTIMCONV_WERROR=ON -DTIMCONV_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

echo "== the damaged-input table under Valgrind's memcheck"
if command -v valgrind >/dev/null; then
  TIMCONV_TEST_WRAPPER="valgrind -q --error-exitcode=99" build/tests/timconv_tests --gtest_filter='*Damaged*'
elif [ "${CI:-}" = true ]; then
  echo "valgrind is missing"; exit 1
else
  echo "valgrind is not installed: skipped"
fi

if [ -f tests/windows/run.sh ]; then
  echo "== Windows build under Wine"
  bash tests/windows/run.sh
fi

if [ -f fuzz/run.sh ]; then
  echo "== fuzz targets"
  bash fuzz/run.sh
fi
echo "== all tests passed"
