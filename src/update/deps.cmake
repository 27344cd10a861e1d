# IDNA for non-ASCII hosts (lib/url), the HTTP client of the update check, and OpenSSL
# (the update tests run their own HTTPS server).
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
find_package(OpenSSL REQUIRED)
target_link_libraries(brelvane_core PUBLIC PkgConfig::IDN2 PkgConfig::CURL OpenSSL::SSL OpenSSL::Crypto)
