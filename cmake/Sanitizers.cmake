# QLS_SANITIZE=address,undefined or QLS_SANITIZE=thread applies to every target, JUCE included,
# so that the instrumented code sees every allocation and every lock.
if(QLS_SANITIZE)
    if(QLS_SANITIZE MATCHES "thread" AND QLS_SANITIZE MATCHES "address")
        message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
    endif()
    # Line tables (-g1, the last -g option wins over the build type's -g) are all a report needs
    # to name files and lines; full debug information made these builds about a third slower.
    add_compile_options(-fsanitize=${QLS_SANITIZE} -fno-omit-frame-pointer -g1)
    add_link_options(-fsanitize=${QLS_SANITIZE})
    if(QLS_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
    add_compile_definitions(QLS_SANITIZED=1)
endif()

# Three UBSan checks stop inside JUCE 7.0.5 on code that does no harm, and the code is JUCE's, so its
# module sources are exempt from those checks alone; ours keep every check:
# - nonnull-attribute: copying an empty MemoryBlock (every juce::URL copy does) hands memcpy a null
#   pointer with a size of zero;
# - shift-base: the FLAC reader left-shifts negative samples to widen them; GCC and clang document
#   that as a two's-complement shift, and C++20 defines it the same way;
# - bounds, in juce_graphics only: the GIF reader copies buffer[-2] and buffer[-1] of a member array
#   on its first block (both are overwritten before use); it runs whenever an external drag starts,
#   as JUCE decodes its drag cursor from a GIF.
# Called from every folder that adds a JUCE target, because source properties belong to the folder
# that compiles them.
function(qls_exempt_juce_from_harmless_ub_checks)
    if(QLS_SANITIZE MATCHES "undefined")
        file(GLOB juce_module_sources "${JUCE_MODULES_DIR}/juce_*/juce_*.cpp")
        set_property(SOURCE ${juce_module_sources} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=nonnull-attribute)
        set_property(SOURCE "${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp"
            APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=shift-base)
        set_property(SOURCE "${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp"
            APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=bounds)
    endif()
endfunction()
