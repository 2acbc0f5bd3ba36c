# Our own targets build with strict warnings that fail the build.
function(qsv_set_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow
        -Wnon-virtual-dtor -Woverloaded-virtual -Werror)
endfunction()
