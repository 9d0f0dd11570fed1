#!/usr/bin/env bash
# Remakes the pictures in docs/ (English; the window as it first opens, the
# README's picture) or in OUTPUT_DIR, in LOCALE:
#   tests/window/make_screenshots.sh [OUTPUT_DIR [LOCALE]]
# The window runs offscreen against two emulated K7r boards.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/built_program_env.sh
zorv_build window_screenshot
out="$(realpath -m "${1:-docs}")"
zorv_scratch
QT_QPA_PLATFORM=offscreen LIBUSB_DEBUG=1 \
  umockdev-wrapper "$stage/tests/window_screenshot" "$out" "${2:-en_US}" 2>&1 | grep -E '^(wrote|could not)'
