#!/usr/bin/env bash
# Builds and runs the transfer benchmark on the emulated bus: the firmware
# session against raw libusb bulk transfers with a 64 MiB image, and the
# DRAM-init session's word writes against raw control transfers.
#   tests/bench/run_bench.sh [--image-mib N] [--raw-words N]
# BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${BUILD_DIR:-build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  ./scripts/install_deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j"$(nproc)" --target zorv_bench boardsim_program >/dev/null
stage="$PWD/$build/stage"
# The emulator holds its bus while a board programs a received image (it
# copies and checks all of it), which would stall whichever board transfers
# at that moment: the boot-loader boards program only after every transfer.
loader="kind=K7r,mode=loader,program-ms=30000"
scratch=$(mktemp -d /tmp/zb.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/tmp"
HOME="$scratch/home" TMPDIR="$scratch/tmp" QT_QPA_PLATFORM=offscreen \
  "$stage/bin/boardsim" \
    --board "$loader" --board "$loader" --board "$loader" --board "$loader" \
    --board kind=K7r,mode=rom --board kind=K7r,mode=rom \
    -- "$stage/tests/zorv_bench" "$@"
