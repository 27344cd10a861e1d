# The notices document, generated from the components list and the page's lockfile.
set(notices_cpp ${CMAKE_BINARY_DIR}/generated/notices.cpp)
set(notices_deps ${CMAKE_SOURCE_DIR}/cmake/notices.py ${CMAKE_SOURCE_DIR}/cmake/notices-components.txt)
if(EXISTS ${CMAKE_SOURCE_DIR}/ui/package-lock.json)
  list(APPEND notices_deps ${CMAKE_SOURCE_DIR}/ui/package-lock.json)
endif()
add_custom_command(
  OUTPUT ${notices_cpp}
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/cmake/notices.py
          ${CMAKE_SOURCE_DIR}/cmake/notices-components.txt ${CMAKE_SOURCE_DIR}/ui ${notices_cpp}
  DEPENDS ${notices_deps}
  COMMENT "Generating the third-party notices")
target_sources(brelvane_core PRIVATE ${notices_cpp})
find_package(OpenSSL REQUIRED)
target_link_libraries(brelvane_core PUBLIC OpenSSL::Crypto)
