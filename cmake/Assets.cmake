# The fonts and SVG artwork the editor draws, embedded in the plug-in as binary data
# (namespace QlsBinary, header QlsBinaryAssets.h). Files are found by name at run time
# (qls::assets::get), so adding one needs no code change here.
file(GLOB QLS_ASSET_FILES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/source/assets/fonts/*.ttf"
    "${PROJECT_SOURCE_DIR}/source/assets/svg/*.svg")
list(SORT QLS_ASSET_FILES)

# JUCE regenerates binary data only when the list of files changes; an edited file re-runs CMake
# (which rewrites the list) so that its new bytes are embedded.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QLS_ASSET_FILES})

juce_add_binary_data(QlsBinaryAssets
    HEADER_NAME QlsBinaryAssets.h
    NAMESPACE QlsBinary
    SOURCES ${QLS_ASSET_FILES})
set_target_properties(QlsBinaryAssets PROPERTIES POSITION_INDEPENDENT_CODE ON)
