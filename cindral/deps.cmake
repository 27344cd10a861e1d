# The resource-fork helper the engine shares with the application (plain C++ and POSIX).
target_sources(cindral_lib PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/resource_fork.cpp)
target_include_directories(cindral_lib PRIVATE ${PROJECT_SOURCE_DIR}/src)
