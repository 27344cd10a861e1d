pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(brelvane_core PUBLIC PkgConfig::GIO)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
target_link_libraries(brelvane_core PRIVATE PkgConfig::FONTCONFIG)
# The PostScript name of a font that fontconfig lists without one (variable fonts) is read from
# its file.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
target_link_libraries(brelvane_core PRIVATE PkgConfig::FREETYPE)
