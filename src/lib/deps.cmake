# The notices document, generated from the components list, the page's lockfile and the list of
# package files the page build put in the bundle.
set(notices_cpp ${CMAKE_BINARY_DIR}/generated/notices.cpp)
add_custom_command(
  OUTPUT ${notices_cpp}
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/cmake/notices.py
          ${CMAKE_SOURCE_DIR}/cmake/notices-components.txt ${CMAKE_SOURCE_DIR}/ui
          ${page_shipped_modules} ${notices_cpp}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/notices.py ${CMAKE_SOURCE_DIR}/cmake/notices-components.txt
          ${CMAKE_SOURCE_DIR}/ui/package-lock.json ${page_shipped_modules}
  COMMENT "Generating the third-party notices")
target_sources(brelvane_core PRIVATE ${notices_cpp})
find_package(OpenSSL REQUIRED)
target_link_libraries(brelvane_core PUBLIC OpenSSL::Crypto)
