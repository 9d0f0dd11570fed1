#!/usr/bin/env bash
# Runs one test command with a home and temporary folder of its own, so no
# test reads or writes a real user's settings. The folder is short-named on
# purpose: socket paths under TMPDIR must stay within 108 bytes.
set -u
scratch=$(mktemp -d /tmp/zt.XXXXXX) || exit 1
mkdir -p "$scratch/home" "$scratch/tmp" && chmod 700 "$scratch/tmp"
export HOME="$scratch/home" TMPDIR="$scratch/tmp"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch/tmp"
"$@"
rc=$?
rm -rf "$scratch"
exit $rc
