# The page build, the icons and the generated asset table.
include(${CMAKE_SOURCE_DIR}/cmake/assets.cmake)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
target_link_libraries(brelvane_core PRIVATE PkgConfig::BROTLIDEC)

set(ui_dir ${CMAKE_SOURCE_DIR}/ui)
set(icon_dir ${CMAKE_BINARY_DIR}/icons)
set(icon_source ${CMAKE_CURRENT_SOURCE_DIR}/context/icon/brelvane.svg)
add_custom_command(OUTPUT ${icon_dir}/32x32.rgba ${icon_dir}/favicon.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
  COMMAND icon_maker ${icon_source} --rgba 32 ${icon_dir}/32x32.rgba --grey-png 128 ${icon_dir}/favicon.png
  DEPENDS icon_maker ${icon_source}
  COMMENT "Rendering the window icon and the favicon"
  VERBATIM)

if(NOT EXISTS ${ui_dir}/package.json)
  message(FATAL_ERROR "ui/package.json is missing: the page cannot be built")
endif()
# Every source of the page, outside its packages and outputs.
file(GLOB ui_top LIST_DIRECTORIES true CONFIGURE_DEPENDS ${ui_dir}/*)
set(ui_inputs)
foreach(entry ${ui_top})
  get_filename_component(name ${entry} NAME)
  if(name MATCHES "^(node_modules|build|\\.svelte-kit|coverage|test-results)$")
    continue()
  endif()
  if(IS_DIRECTORY ${entry})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${entry}/*)
    list(APPEND ui_inputs ${files})
  else()
    list(APPEND ui_inputs ${entry})
  endif()
endforeach()
set(ui_stamp ${CMAKE_BINARY_DIR}/ui-build.stamp)
# The build also reports which package files the bundle holds (read by the notices).
add_custom_command(OUTPUT ${ui_stamp} ${page_shipped_modules}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/ui-deps
  COMMAND ${CMAKE_COMMAND} -E env BRELVANE_SHIPPED_MODULES=${page_shipped_modules} npm run build
  COMMAND ${CMAKE_COMMAND} -E touch ${ui_stamp}
  WORKING_DIRECTORY ${ui_dir}
  DEPENDS ${ui_inputs}
  COMMENT "Building the page"
  USES_TERMINAL
  VERBATIM)
set(ui_site ${ui_dir}/build)

set(assets_cpp ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
brelvane_pack_assets(OUTPUT ${assets_cpp} FUNCTION brelvane::embedded_assets
  SITE ${ui_site}
  ICON ${icon_dir}/32x32.rgba
  ADD favicon.png=${icon_dir}/favicon.png
  DEPENDS ${ui_stamp} ${icon_dir}/32x32.rgba ${icon_dir}/favicon.png)
target_sources(brelvane_core PRIVATE ${assets_cpp})
