enable_testing()
include(GoogleTest)
