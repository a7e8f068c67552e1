// main() of the grouped test executables; programs with a main() of their own never pull it in.
#include "support/test_env.h"

int main(int argc, char** argv) { return vnk_test::run_registered_test(argc, argv); }
