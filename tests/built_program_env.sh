# Sourced by the scripts that run programs of the build from the repository
# folder (benchmarks, screenshots).
#   zorv_build TARGET...  builds the targets into $BUILD_DIR (default build,
#                         configured first when new); sets build and stage
#   zorv_scratch          a short scratch folder with home/ and tmp/, removed
#                         on exit, as HOME and TMPDIR of what runs next
zorv_build() {
  build="${BUILD_DIR:-build}"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    ./scripts/install_deps.sh
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "$@" >/dev/null
  stage="$PWD/$build/stage"
}

zorv_scratch() {
  # Short on purpose: socket paths under TMPDIR must stay within 108 bytes.
  scratch=$(mktemp -d /tmp/zs.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home" "$scratch/tmp"
  export HOME="$scratch/home" TMPDIR="$scratch/tmp"
}
