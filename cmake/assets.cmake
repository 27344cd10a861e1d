# Build-time tools of the embedded page: the asset packer and the icon renderer.
include_guard(GLOBAL)

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)

add_executable(asset_packer ${CMAKE_SOURCE_DIR}/cmake/tools/asset_packer.cpp)
target_link_libraries(asset_packer PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)
add_executable(icon_maker ${CMAKE_SOURCE_DIR}/cmake/tools/icon_maker.cpp)
target_link_libraries(icon_maker PRIVATE PkgConfig::GDK_PIXBUF ZLIB::ZLIB)
set_target_properties(asset_packer icon_maker PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# brelvane_pack_assets(OUTPUT file.cpp FUNCTION name [SITE dir] [ICON file] [ADD path=file...]
#                      [DEPENDS files...]): generates the asset table source.
function(brelvane_pack_assets)
  cmake_parse_arguments(P "" "OUTPUT;FUNCTION;SITE;ICON" "ADD;DEPENDS" ${ARGN})
  set(args --out ${P_OUTPUT} --function ${P_FUNCTION})
  if(P_SITE)
    list(APPEND args --site ${P_SITE})
  endif()
  if(P_ICON)
    list(APPEND args --icon ${P_ICON})
  endif()
  foreach(a ${P_ADD})
    list(APPEND args --add ${a})
  endforeach()
  add_custom_command(OUTPUT ${P_OUTPUT}
    COMMAND asset_packer ${args}
    DEPENDS asset_packer ${P_DEPENDS}
    COMMENT "Packing web assets into ${P_OUTPUT}"
    VERBATIM)
endfunction()
