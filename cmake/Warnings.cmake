# Strict warnings, as errors, on the files we write. JUCE's module sources are compiled inside the
# same targets, so the flags go on our source files rather than on the targets.
set(QLS_WARNING_FLAGS
    "$<TARGET_PROPERTY:juce_recommended_warning_flags,INTERFACE_COMPILE_OPTIONS>"
    -Werror
    # GCC 12 reports JUCE's ListenerList iterator (a local whose address is removed again before
    # the call returns) as dangling, from inside JUCE's header.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)

function(qls_our_sources)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${QLS_WARNING_FLAGS}")
endfunction()
