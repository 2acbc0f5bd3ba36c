# The decoders' fuzz targets: real libFuzzer programs with QLS_FUZZ=ON (clang only), replay
# programs over the committed corpus in ordinary test builds.
if(QLS_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QLS_FUZZ needs clang (CC=clang CXX=clang++)")
    endif()
    # The fuzzers' smoke runs are CTest tests even when the unit tests are not built.
    enable_testing()
endif()

if((QLS_FUZZ OR QLS_BUILD_TESTS) AND EXISTS "${PROJECT_SOURCE_DIR}/fuzz/CMakeLists.txt")
    add_subdirectory(fuzz)
endif()
