// The test program's entry: the simulated machine of the in-process tests is left as it is at the
// end, instead of being torn down by the exit handlers (a test process needs no orderly machine
// shutdown, and its result must not depend on one).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  _exit(result);
}
