find_package(ZLIB REQUIRED)
target_link_libraries(brelvane_core PUBLIC ZLIB::ZLIB)
