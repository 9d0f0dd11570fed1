#!/usr/bin/env bash
# Builds and runs the window's download benchmark on the emulated bus: four
# boot-loader boards, a 64 MiB firmware, one press of Download.
# BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${BUILD_DIR:-build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  ./scripts/install_deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j"$(nproc)" --target zorv_window_bench boardsim_program >/dev/null
stage="$PWD/$build/stage"
loader="kind=K7r,mode=loader"
scratch=$(mktemp -d /tmp/zw.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/tmp"
HOME="$scratch/home" TMPDIR="$scratch/tmp" QT_QPA_PLATFORM=offscreen LIBUSB_DEBUG=1 \
  "$stage/bin/boardsim" --board "$loader" --board "$loader" --board "$loader" --board "$loader" \
    -- "$stage/tests/zorv_window_bench" "$@"
