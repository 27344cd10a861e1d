# SHA-256 for the digests of fonts, outlines and tables.
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_link_libraries(cindral_lib PUBLIC PkgConfig::CRYPTO)

# The resource-fork helper the engine shares with the application (plain C++ and POSIX).
target_sources(cindral_lib PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/resource_fork.cpp)
target_include_directories(cindral_lib PRIVATE ${PROJECT_SOURCE_DIR}/src)
