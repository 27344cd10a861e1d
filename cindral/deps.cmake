# SHA-256 for the digests of fonts, outlines and tables.
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_link_libraries(cindral_lib PUBLIC PkgConfig::CRYPTO)
