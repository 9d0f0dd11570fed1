#!/usr/bin/env bash
# Remakes the pictures in docs/ (English; the window as it first opens, the
# README's picture) or in OUTPUT_DIR, in LOCALE, on a screen of DPI dots per
# inch (96 unless given; the pictures of another density are named for it,
# zorvusb-window-192dpi.png):
#   tests/window/make_screenshots.sh [OUTPUT_DIR [LOCALE [DPI]]]
# The window runs on an X server of its own (Xvfb) against the two emulated
# K7r boards of ./run.sh --emulated, in the fonts a Debian desktop such as
# Xfce or MATE gives Qt programs: "Sans 10" and "Monospace 10", which
# fontconfig resolves to DejaVu Sans and DejaVu Sans Mono. Without a desktop
# Qt 5 takes them from a kdeglobals file (its KDE theme), told to keep push
# buttons without icons; window_screenshot keeps the style's own colours.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/built_program_env.sh
zorv_build window_screenshot
out="$(realpath -m "${1:-docs}")"
dpi="${3:-96}"
# A 1920 x 1080 screen at 96 dpi, as large again at a higher density.
width=$((1920 * dpi / 96)) height=$((1080 * dpi / 96))
zorv_scratch
mkdir -p "$HOME/.config"
cat >"$HOME/.config/kdeglobals" <<'FONTS'
[General]
font=DejaVu Sans,10,-1,5,50,0,0,0,0,0
fixed=DejaVu Sans Mono,10,-1,5,50,0,0,0,0,0
widgetStyle=Fusion
[KDE]
ShowIconsOnPushButtons=false
FONTS
XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5 QT_QPA_PLATFORM=xcb LIBUSB_DEBUG=1 \
  xvfb-run -a -s "-screen 0 ${width}x${height}x24 -dpi $dpi" \
  umockdev-wrapper "$stage/tests/window_screenshot" "$out" "${2:-en_US}" 2>&1 | grep -E '^(wrote|could not)'
