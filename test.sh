#!/usr/bin/env bash
# Installs what is missing, builds everything into build/ and runs every test;
# then builds the engine and emulator tests and the window and widget tests
# with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and
# runs them again there.
set -euo pipefail
cd "$(dirname "$0")"
# One build job and one test per core, unless the usual variables ask for
# fewer (or more).
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
tests=${CTEST_PARALLEL_LEVEL:-$(nproc)}
./scripts/install_deps.sh --test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$tests" "$@")

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_SANITIZE=ON
cmake --build build-asan -j"$jobs" --target engine_tests window_tests
cd build-asan
ctest --output-on-failure -j"$tests" -L '^(engine|window)$' "$@"
