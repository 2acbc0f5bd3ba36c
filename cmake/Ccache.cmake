# Rebuilds of the JUCE modules dominate build time; ccache makes them nearly free.
find_program(QLS_CCACHE ccache)
if(QLS_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${QLS_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${QLS_CCACHE}")
endif()
