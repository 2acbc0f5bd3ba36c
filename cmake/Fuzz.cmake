# libFuzzer targets need clang; they arrive with the decoders they exercise.
if(QLS_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QLS_FUZZ needs clang (CC=clang CXX=clang++)")
    endif()
    if(EXISTS "${PROJECT_SOURCE_DIR}/fuzz/CMakeLists.txt")
        add_subdirectory(fuzz)
    endif()
endif()
