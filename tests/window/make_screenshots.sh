#!/usr/bin/env bash
# Remakes the pictures of the window in docs/ (English) or in OUTPUT_DIR:
#   tests/window/make_screenshots.sh [OUTPUT_DIR [LOCALE]]
# The window runs offscreen against two emulated K7r boards.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${BUILD_DIR:-build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  ./scripts/install_deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j"$(nproc)" --target window_screenshot >/dev/null
out="$(realpath -m "${1:-docs}")"
scratch=$(mktemp -d /tmp/zs.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/tmp"
HOME="$scratch/home" TMPDIR="$scratch/tmp" QT_QPA_PLATFORM=offscreen LIBUSB_DEBUG=1 \
  umockdev-wrapper "$build/stage/tests/window_screenshot" "$out" "${2:-en_US}" 2>&1 | grep -E '^(wrote|could not)'
