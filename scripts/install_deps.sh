#!/usr/bin/env bash
# Installs the Debian packages that building and running ZorvUSB need, and
# with --test also those that building and running every test needs (the
# Windows cross compilers, Wine, the fuzzing and image tools, the ARM
# binutils).
# Runs apt-get update once and installs only packages that are absent.
#   scripts/install_deps.sh          for ./run.sh
#   scripts/install_deps.sh --test   for ./test.sh
set -euo pipefail

# ZorvUSB: compiler, Qt 5 with its tools (uic, rcc, lrelease) and its own
# translations, the SVG renderer for the icons, libusb, zlib, a font with
# Chinese glyphs for the Chinese interfaces, and the emulated bus of
# ./run.sh --emulated.
packages=(
  build-essential cmake pkg-config
  qtbase5-dev qttools5-dev qttools5-dev-tools qttranslations5-l10n
  libqt5svg5 libqt5svg5-dev
  libusb-1.0-0-dev zlib1g-dev
  fonts-wqy-microhei
  umockdev libumockdev-dev
)
if [ "${1:-}" = "--test" ]; then
  # The README's pictures (tests/window/make_screenshots.sh): an X server and
  # the fonts of a Debian desktop.
  packages+=(
    xvfb xauth fonts-dejavu-core
    clang libclang-rt-14-dev
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
    wine wine64 fonts-wine python3 python3-pil
    # test_elf links ARM firmware and compares with objcopy's binary output.
    binutils-arm-none-eabi
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Everything else runs as the user: only the installation asks for root.
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root (apt-get install ${missing[*]}), then run this again." >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
