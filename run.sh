#!/usr/bin/env bash
# Installs what is missing, builds, and starts ZorvUSB.
#   ./run.sh             against the real USB bus
#   ./run.sh --emulated  against two emulated K7r boards (boot ROM and boot loader)
set -euo pipefail
cd "$(dirname "$0")"
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
  echo "run.sh: run it as yourself, not with sudo: it asks for root only to install" \
       "packages, and a window started through sudo usually cannot reach your display." >&2
fi
./scripts/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# ZorvUSB, its data and the DRAM-init library; with --emulated also the
# board emulator and the sample firmware.
targets=(ZorvUSB zorvusb_share draminit_kvd)
[ "${1:-}" = "--emulated" ] && targets+=(boardsim_program zorv_sample_firmware)
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]}"
stage="$PWD/build/stage"

if [ "${1:-}" = "--emulated" ]; then
  shift
  # libusb warns about the emulated sysfs on every scan; keep errors only.
  export LIBUSB_DEBUG="${LIBUSB_DEBUG:-1}"
  exec "$stage/bin/boardsim" \
    --board kind=K7r,mode=rom --board kind=K7r,mode=loader,info=StOp -- "$stage/bin/ZorvUSB" "$@"
fi
exec "$stage/bin/ZorvUSB" "$@"
