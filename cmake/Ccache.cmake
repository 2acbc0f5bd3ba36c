# Rebuilds of the JUCE modules dominate build time; ccache makes them nearly free.
find_program(QLS_CCACHE ccache)
if(QLS_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${QLS_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${QLS_CCACHE}")

    # With debug info (the sanitizer and fuzz builds) ccache keys every object on the build
    # folder's absolute path unless the debug paths are relative, so a clone in another folder
    # (a CI checkout, a worktree) would rebuild all of JUCE. Relative debug paths let every clone
    # share the cache; the scripts set the cache's base folder to the clone's parent.
    add_compile_options("-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.")
endif()
