# IDNA for non-ASCII hosts (lib/url) and the HTTP client of the update check.
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(brelvane_core PUBLIC PkgConfig::IDN2 PkgConfig::CURL)
