# Writes the udev rule that lets the user at the seat open the boards of the
# board catalogue: one line for each vendor and product id that a board.conf
# names ("Product" of group "BoardInfo", hexadecimal "vendor/product") in a
# folder whose kind has a "Name", as the program reads the catalogue. A board
# keeps its kind's ids in the boot ROM and in the boot loader, so the line
# serves both modes.
#   cmake -DCATALOGUE=share/platform -DOUTPUT=FILE -P cmake/udev_rules.cmake
# The file is rewritten only when its text changes.
cmake_minimum_required(VERSION 3.25)

# A hexadecimal id as udev shows it: 4 lower-case digits; empty when the text
# is no 16-bit hexadecimal number.
function(udev_hex4 text out)
  set(${out} "" PARENT_SCOPE)
  string(STRIP "${text}" text)
  if(NOT text MATCHES "^(0[xX])?([0-9A-Fa-f]+)$")
    return()
  endif()
  math(EXPR value "0x${CMAKE_MATCH_2}")
  if(value GREATER 65535)
    return()
  endif()
  math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex}" 2 -1 hex)
  string(TOLOWER "${hex}" hex)
  string(LENGTH "${hex}" length)
  math(EXPR pad "4 - ${length}")
  if(pad GREATER 0)
    string(REPEAT "0" ${pad} zeros)
    set(hex "${zeros}${hex}")
  endif()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

if(NOT CATALOGUE OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DCATALOGUE=DIR -DOUTPUT=FILE -P udev_rules.cmake")
endif()
get_filename_component(rule_name "${OUTPUT}" NAME)

file(GLOB confs "${CATALOGUE}/*/board.conf")
list(SORT confs CASE INSENSITIVE)
set(rules "")
set(seen "")
foreach(conf IN LISTS confs)
  file(STRINGS "${conf}" lines)
  set(group "")
  set(name "")
  set(pretty "")
  set(product "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line MATCHES "^\\[(.*)\\]$")
      set(group "${CMAKE_MATCH_1}")
    elseif(group STREQUAL "BoardInfo" AND line MATCHES "^(Name|PrettyName|Product)[ \t]*=(.*)$")
      string(STRIP "${CMAKE_MATCH_2}" value)
      if(CMAKE_MATCH_1 STREQUAL "Name")
        set(name "${value}")
      elseif(CMAKE_MATCH_1 STREQUAL "PrettyName")
        set(pretty "${value}")
      else()
        set(product "${value}")
      endif()
    endif()
  endforeach()
  if(name STREQUAL "" OR NOT product MATCHES "^([^/]*)/([^/]*)")
    continue()
  endif()
  udev_hex4("${CMAKE_MATCH_1}" vendor)
  udev_hex4("${CMAKE_MATCH_2}" id)
  if(vendor STREQUAL "" OR id STREQUAL "" OR "${vendor}:${id}" IN_LIST seen)
    continue()
  endif()
  list(APPEND seen "${vendor}:${id}")
  if(pretty STREQUAL "")
    set(pretty "${name}")
  endif()
  string(APPEND rules "\n# ${pretty}\n"
    "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"${vendor}\", ATTR{idProduct}==\"${id}\", TAG+=\"uaccess\"\n")
endforeach()

set(text "# ZorvUSB: lets the user at the local seat open the boards of the board
# catalogue, in the boot ROM and in the boot loader, without root rights.
# Made by the build from the catalogue's board.conf files.
#
# By hand: copy this file to /etc/udev/rules.d/${rule_name}, run as root
#   udevadm control --reload-rules && udevadm trigger
# and plug the boards in again.
${rules}")

set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
