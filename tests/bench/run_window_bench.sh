#!/usr/bin/env bash
# Builds and runs the window's download benchmark on the emulated bus: four
# boot-loader boards, a 64 MiB firmware, one press of Download.
# BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/built_program_env.sh
zorv_build zorv_window_bench boardsim_program
loader="kind=K7r,mode=loader"
zorv_scratch
QT_QPA_PLATFORM=offscreen LIBUSB_DEBUG=1 "$stage/bin/boardsim" \
  --board "$loader" --board "$loader" --board "$loader" --board "$loader" \
  -- "$stage/tests/zorv_window_bench" "$@"
