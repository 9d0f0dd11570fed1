#!/usr/bin/env bash
# Installs what is missing, builds, and starts ZorvUSB.
#   ./run.sh             against the real USB bus
#   ./run.sh --emulated  against two emulated K7r boards (boot ROM and boot loader)
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
stage="$PWD/build/stage"

if [ "${1:-}" = "--emulated" ]; then
  shift
  # libusb warns about the emulated sysfs on every scan; keep errors only.
  export LIBUSB_DEBUG="${LIBUSB_DEBUG:-1}"
  exec "$stage/bin/boardsim" \
    --board kind=K7r,mode=rom --board kind=K7r,mode=loader,info=StOp -- "$stage/bin/ZorvUSB" "$@"
fi
exec "$stage/bin/ZorvUSB" "$@"
