# The scripts' test reads the steps of the program's target from the build's own Ninja.
target_compile_definitions(vnk_tests_scripts PRIVATE VNK_TEST_NINJA="${CMAKE_MAKE_PROGRAM}")
