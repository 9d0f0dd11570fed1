# Our images are drawn as SVG and rendered to PNG at build time by
# svg_to_png, a small host tool on Qt's SVG renderer.
#   zorv_render_svg(SVG PNG WIDTH HEIGHT)
# adds the build rule for one PNG; list PNG among the sources or DEPENDS of a
# target of the same folder so that it gets built.
include_guard(GLOBAL)

find_package(Qt5 REQUIRED COMPONENTS Svg)

add_executable(svg_to_png ${CMAKE_CURRENT_LIST_DIR}/svg_to_png.cpp)
set_target_properties(svg_to_png PROPERTIES
  AUTOMOC OFF AUTOUIC OFF AUTORCC OFF
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
target_compile_options(svg_to_png PRIVATE ${ZORV_WARNINGS})
target_link_libraries(svg_to_png PRIVATE Qt5::Svg Qt5::Gui)

function(zorv_render_svg svg png width height)
  get_filename_component(dir ${png} DIRECTORY)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND svg_to_png ${svg} ${png} ${width} ${height}
    DEPENDS ${svg} svg_to_png
    COMMENT "Rendering ${png}"
    VERBATIM)
endfunction()
