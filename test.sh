#!/usr/bin/env bash
# Installs what is missing, builds everything into build/ and runs every test;
# then builds the engine and emulator tests and the window and widget tests
# with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and
# runs them again there.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install_deps.sh --test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
(cd build && ctest --output-on-failure -j"$(nproc)" "$@")

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_SANITIZE=ON
cmake --build build-asan -j"$(nproc)" --target engine_tests window_tests
cd build-asan
ctest --output-on-failure -j"$(nproc)" -L '^(engine|window)$' "$@"
