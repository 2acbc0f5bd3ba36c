# QLS_SANITIZE=address,undefined or QLS_SANITIZE=thread applies to every target, JUCE included,
# so that the instrumented code sees every allocation and every lock.
if(QLS_SANITIZE)
    if(QLS_SANITIZE MATCHES "thread" AND QLS_SANITIZE MATCHES "address")
        message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
    endif()
    add_compile_options(-fsanitize=${QLS_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${QLS_SANITIZE})
    if(QLS_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
    add_compile_definitions(QLS_SANITIZED=1)
endif()
