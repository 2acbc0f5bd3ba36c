# The LV2 bundles: JUCE's LV2 wrapper around the plug-in library, and the Turtle files that JUCE's
# helper writes beside the binary after the link.
#
# The wrapper is made here rather than by juce_add_plugin's FORMATS: listing LV2 there changes the
# library's JucePlugin_Build_* definitions, and so the command line of every file of the library
# and of every test and tool that copies its definitions, for a wrapper that only its own target
# compiles. JUCE's wrapper target (juce_audio_plugin_client_LV2) brings those definitions itself.

# The plug-in's LV2 identity: a stable URI under the maker's name. Hosts key sessions and presets
# by it, so it never changes with a version.
set(QLS_LV2_HOMEPAGE "https://www.quillora.com/")
set(QLS_LV2_URI "${QLS_LV2_HOMEPAGE}plugins/QuilloraLoopScout")

# The header the wrapper includes for JucePlugin_LV2URI, in the library's generated folder, which is
# on the wrapper's include path already (JUCE's own LV2 set-up writes the same file there). Debian's
# JUCE sets a default URI (the plug-in's bare name, not a URI) before the wrapper reads the header,
# so the wrapper targets also define it on their command line (qls_add_lv2_bundle).
function(qls_write_lv2_defines shared_target)
    get_target_property(generated "${shared_target}" JUCE_GENERATED_SOURCES_DIRECTORY)
    set(JUCE_LV2URI "${QLS_LV2_URI}")
    configure_file("${JUCE_CMAKE_UTILS_DIR}/JuceLV2Defines.h.in" "${generated}/JuceLV2Defines.h")
endfunction()

# The helper that loads a built LV2 binary and has it write manifest.ttl, dsp.ttl and ui.ttl:
# Debian's JUCE package ships it built; a JUCE source tree builds it (one small file).
function(qls_lv2_helper out_var)
    if(TARGET juce::juce_lv2_helper)
        set(${out_var} "$<TARGET_FILE:juce::juce_lv2_helper>" PARENT_SCOPE)
        return()
    endif()

    if(NOT TARGET QlsLv2Helper)
        get_target_property(module_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
        add_executable(QlsLv2Helper "${module_path}/juce_audio_plugin_client/LV2/juce_LV2TurtleDumpProgram.cpp")
        target_compile_features(QlsLv2Helper PRIVATE cxx_std_17)
        target_link_libraries(QlsLv2Helper PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
    endif()

    set(${out_var} "$<TARGET_FILE:QlsLv2Helper>" PARENT_SCOPE)
endfunction()

# Makes `target`, the LV2 bundle "QuilloraLoopScout.lv2" in `bundle_dir`: JUCE's LV2 wrapper around
# the plug-in library, with `ARGN` (object files) linked first so that a bundle with its own entry
# point keeps it. Every bundle made here compiles the wrapper with the same command line (folder,
# definitions, include folders and export symbol), so ccache compiles it once for all of them.
function(qls_add_lv2_bundle target bundle_dir)
    add_library(${target} MODULE ${ARGN} "${PROJECT_SOURCE_DIR}/source/plugin/QlsLv2Entry.cpp")
    target_link_options(${target} PRIVATE "-Wl,--no-undefined")
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:QlsPlugin,INCLUDE_DIRECTORIES>)
    target_link_libraries(${target} PRIVATE QlsPlugin juce::juce_audio_plugin_client_LV2)
    # JUCE's wrapper exports its descriptor under another name: the bundle's lv2_descriptor is ours
    # (source/plugin/QlsLv2Entry.cpp), which reads options as the host wrote them and hands on to it.
    target_compile_definitions(${target} PRIVATE "JucePlugin_LV2URI=\"${QLS_LV2_URI}\"" lv2_descriptor=qlsJuceLv2Descriptor)
    set_target_properties(${target} PROPERTIES
        DEFINE_SYMBOL QlsPlugin_LV2_EXPORTS
        POSITION_INDEPENDENT_CODE TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN TRUE
        OUTPUT_NAME QuilloraLoopScout
        PREFIX ""
        SUFFIX .so
        LIBRARY_OUTPUT_DIRECTORY "${bundle_dir}")

    # The helper makes an instance of the plug-in to describe it: it gets a home of its own, so
    # that a build never writes settings or a log into the builder's. Then the statements of its
    # files that the LV2 schemas reject are mended (cmake/Lv2Turtle.cmake says which).
    qls_lv2_helper(helper)
    set(helper_home "${CMAKE_CURRENT_BINARY_DIR}/${target}_helper_home")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${helper_home}"
        COMMAND "${CMAKE_COMMAND}" -E env "HOME=${helper_home}" "XDG_CONFIG_HOME=${helper_home}/.config"
            "XDG_DATA_HOME=${helper_home}/.local/share" "XDG_CACHE_HOME=${helper_home}/.cache"
            "${helper}" "$<TARGET_FILE:${target}>"
        COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=$<TARGET_FILE_DIR:${target}>" "-DURI=${QLS_LV2_URI}"
            "-DHOMEPAGE=${QLS_LV2_HOMEPAGE}" -P "${PROJECT_SOURCE_DIR}/cmake/Lv2Turtle.cmake"
        VERBATIM)
endfunction()
