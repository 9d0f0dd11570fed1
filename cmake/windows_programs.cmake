# Setup and Iconsweep, the Windows programs, cross-built with mingw-w64 in
# sub-builds of their own CMake project (windows/):
#   win-i686/bin    the shipped build: 32-bit, static, for Windows XP and later
#   win-x86_64/bin  the same programs for 64-bit Wine, plus the helper
#                   programs of their tests (stub installer, probe, decisions)
# Both folders lie in this build folder.
find_program(ZORV_MINGW_I686_CXX i686-w64-mingw32-g++)
find_program(ZORV_MINGW_X86_64_CXX x86_64-w64-mingw32-g++)
if(NOT ZORV_MINGW_I686_CXX OR NOT ZORV_MINGW_X86_64_CXX)
  message(STATUS "mingw-w64 not found: Setup and Iconsweep are not built (scripts/install_deps.sh --test installs it)")
  return()
endif()

include(ExternalProject)

set(ZORV_WINDOWS_ARCHES i686 x86_64)
foreach(arch IN LISTS ZORV_WINDOWS_ARCHES)
  if(arch STREQUAL "x86_64")
    set(with_test_programs ON)
  else()
    set(with_test_programs OFF)
  endif()
  ExternalProject_Add(windows_programs_${arch}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/windows
    BINARY_DIR ${CMAKE_BINARY_DIR}/win-${arch}
    PREFIX ${CMAKE_BINARY_DIR}/win-${arch}-ep
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-mingw-${arch}.cmake
      -DCMAKE_BUILD_TYPE=MinSizeRel
      -DZORV_WINDOWS_TEST_PROGRAMS=${with_test_programs}
    BUILD_ALWAYS TRUE
    INSTALL_COMMAND "")
  set(ZORV_WINDOWS_BIN_${arch} ${CMAKE_BINARY_DIR}/win-${arch}/bin)
endforeach()
add_custom_target(windows_programs ALL
  DEPENDS windows_programs_i686 windows_programs_x86_64)
