// The COM client under Wine: one single-threaded apartment for the whole run.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (FAILED(CoInitialize(nullptr))) return 2;
  int status = RUN_ALL_TESTS();
  CoUninitialize();
  return status;
}
