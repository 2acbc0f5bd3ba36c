# JUCE: the Debian package on Linux, a source tree elsewhere (macOS builds point
# QLS_JUCE_SOURCE_DIR at a JUCE 7 checkout).
if(QLS_JUCE_SOURCE_DIR)
    add_subdirectory("${QLS_JUCE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
else()
    # The package declares exact-version compatibility, so the major version is checked here.
    find_package(JUCE CONFIG REQUIRED)
    if(NOT JUCE_VERSION_MAJOR EQUAL 7)
        message(FATAL_ERROR "JUCE 7 is required, found ${JUCE_VERSION}")
    endif()
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Debian's JUCE ships without its bundled codecs and image libraries: the system ones are linked
# instead. A JUCE source tree carries its own copies, so this is Linux-package only.
if(NOT QLS_JUCE_SOURCE_DIR)
    pkg_check_modules(QLS_SYSTEM_CODECS REQUIRED IMPORTED_TARGET
        vorbisenc vorbisfile vorbis ogg flac libpng libjpeg zlib)
endif()

pkg_check_modules(QLS_RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
find_package(nlohmann_json 3 REQUIRED)

if(QLS_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(QLS_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()

# Links the system codecs where the JUCE package needs them.
function(qls_link_system_codecs target)
    if(TARGET PkgConfig::QLS_SYSTEM_CODECS)
        target_link_libraries(${target} PRIVATE PkgConfig::QLS_SYSTEM_CODECS)
    endif()
endfunction()

# JUCE's headers are compiled as system headers so that our strict warnings apply to our code only.
function(qls_juce_system_includes target)
    target_include_directories(${target} SYSTEM PRIVATE
        "${JUCE_MODULES_DIR}"
        "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
endfunction()

# Gives a test, benchmark or tool executable everything the plug-in code was compiled with: its
# library, its JUCE module configuration and its include folders.
function(qls_link_plugin_code target)
    target_link_libraries(${target} PRIVATE QlsPlugin)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:QlsPlugin,COMPILE_DEFINITIONS>)
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/source")
    qls_juce_system_includes(${target})
endfunction()
