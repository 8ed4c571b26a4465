#!/usr/bin/env bash
# Builds everything and runs the whole suite; then runs the Qt-free libraries' tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer. Any failure or report fails the run.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
jobs=$(nproc)

./scripts/configure.sh build
cmake --build build -j "$jobs"
status=0
ctest --test-dir build --output-on-failure -j "$jobs" || status=1

./scripts/configure.sh build-asan -DIRIS_QT_FREE_ONLY=ON -DIRIS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j "$jobs"
echo "== Qt-free libraries under AddressSanitizer and UndefinedBehaviorSanitizer =="
ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1

exit $status
