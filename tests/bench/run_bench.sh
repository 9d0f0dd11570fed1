#!/usr/bin/env bash
# Builds and runs the transfer benchmark on the emulated bus: the firmware
# session against raw libusb bulk transfers with a 64 MiB image, and the
# DRAM-init session's word writes against raw control transfers.
#   tests/bench/run_bench.sh [--image-mib N] [--raw-words N]
# BUILD_DIR chooses the build folder (default: build); SESSIONS the number
# of firmware sessions whose peak memory is held against one board's alone,
# one boot-loader board each (default: 16).
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/built_program_env.sh
zorv_build zorv_bench boardsim_program draminit_kvd
# The emulator holds its bus while a board programs a received image (it
# copies and checks all of it), which would stall whichever board transfers
# at that moment: the boot-loader boards program only after every transfer,
# ten minutes after their first image (the benchmark's first runs into each
# board), by when the benchmark has ended and the boards are gone with it.
# One boot-loader board per session, each session with a raw run just before
# it into one more board, and one more for the session alone.
loader="kind=K7r,mode=loader,program-ms=600000"
boards=()
for _ in $(seq $((${SESSIONS:-16} + 2))); do boards+=(--board "$loader"); done
zorv_scratch
QT_QPA_PLATFORM=offscreen "$stage/bin/boardsim" "${boards[@]}" \
    --board kind=K7r,mode=rom --board kind=K7r,mode=rom \
    -- "$stage/tests/zorv_bench" "$@"
