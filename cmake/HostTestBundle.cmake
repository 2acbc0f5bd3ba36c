# The host tests' copy of the VST3 and LV2 bundles: the shipped bundles' wrappers and library with
# the test control (source/testing) linked in. They are made beside the shipped bundles, never in
# their place, and only with QLS_HOST_TEST_CONTROL.
#
# Cheap to build: the wrapper's sources are compiled with exactly the shipped wrapper's command
# line (the same folder, definitions, include folders and export symbol), so ccache serves them,
# and the library is the shipped one. Only the few test control files are compiled anew. Its own
# entry point is linked as an object file, so the linker never takes the library's.
function(qls_add_host_test_bundle)
    set(control_sources
        testing/QlsCaptureTap.cpp
        testing/QlsHostTestProcessor.cpp
        testing/QlsHostTestEntry.cpp)
    add_library(QlsHostTestControl OBJECT ${control_sources})
    qls_our_sources(${control_sources})
    qls_link_plugin_code(QlsHostTestControl)
    set_target_properties(QlsHostTestControl PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN TRUE)

    set(bundle "${CMAKE_CURRENT_BINARY_DIR}/QlsHostTest_artefacts/$<CONFIG>/VST3/QuilloraLoopScout.vst3")
    add_library(QlsHostTest_VST3 MODULE $<TARGET_OBJECTS:QlsHostTestControl>)
    target_link_options(QlsHostTest_VST3 PRIVATE "-Wl,--no-undefined")
    target_include_directories(QlsHostTest_VST3 PRIVATE $<TARGET_PROPERTY:QlsPlugin,INCLUDE_DIRECTORIES>)
    target_link_libraries(QlsHostTest_VST3 PRIVATE QlsPlugin juce::juce_audio_plugin_client_VST3)
    set_target_properties(QlsHostTest_VST3 PROPERTIES
        DEFINE_SYMBOL QlsPlugin_VST3_EXPORTS
        POSITION_INDEPENDENT_CODE TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN TRUE
        OUTPUT_NAME QuilloraLoopScout
        PREFIX ""
        SUFFIX .so
        LIBRARY_OUTPUT_DIRECTORY "${bundle}/Contents/${JUCE_TARGET_ARCHITECTURE}-linux")

    # The LV2 copy has the shipped bundle's URI, as the VST3 copy has its class id: a host is shown
    # one of the two at a time.
    if(TARGET QlsPlugin_LV2)
        qls_add_lv2_bundle(QlsHostTest_LV2 "${CMAKE_CURRENT_BINARY_DIR}/QlsHostTest_artefacts/$<CONFIG>/LV2/QuilloraLoopScout.lv2"
            $<TARGET_OBJECTS:QlsHostTestControl>)
    endif()
endfunction()
