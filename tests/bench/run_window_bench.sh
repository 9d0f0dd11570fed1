#!/usr/bin/env bash
# Builds and runs the window's benchmarks: the download on the emulated bus
# (four boot-loader boards, a 64 MiB firmware, one press of Download), then
# the log view's cost at its bound. Both run; the exit status is non-zero
# when either misses a limit.
# BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/built_program_env.sh
zorv_build zorv_window_bench zorv_log_bench boardsim_program
loader="kind=K7r,mode=loader"
zorv_scratch
status=0
QT_QPA_PLATFORM=offscreen LIBUSB_DEBUG=1 "$stage/bin/boardsim" \
  --board "$loader" --board "$loader" --board "$loader" --board "$loader" \
  -- "$stage/tests/zorv_window_bench" "$@" || status=1
QT_QPA_PLATFORM=offscreen "$stage/tests/zorv_log_bench" || status=1
exit "$status"
