#!/usr/bin/env bash
# Builds the ELF converter's libFuzzer target with clang and runs it.
#   tests/fuzz/run_elf_fuzz.sh [SECONDS]     (default 60)
# Work files go to build-fuzz/ under the project; crashes land there too.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-60}"
out="$root/build-fuzz"
mkdir -p "$out/corpus" "$out/tmp"

version=$(sed -n 's/^project(ZorvUSB VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

clang++ -std=c++17 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined \
  -DZORV_VERSION_TEXT="\"$version\"" -DZORV_ELF_MAX_IMAGE_SIZE=0x400000 \
  -I"$root/src/app" $(pkg-config --cflags Qt5Widgets) \
  "$here/elf_fuzz.cpp" "$root/src/app/zorv_elf.cpp" \
  $(pkg-config --libs Qt5Core) -o "$out/elf_fuzz"

python3 "$here/make_seeds.py" "$out/seeds"
cd "$out"
TMPDIR="$out/tmp" ./elf_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=8192 -print_final_stats=1 -artifact_prefix="$out/" corpus seeds
