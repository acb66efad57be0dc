// The module's test suite as a Windows program: the program is the module, so the loader's
// DllMain calls are made here, around the tests, as the host build's loader glue makes them.
#include <gtest/gtest.h>

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved);

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  HINSTANCE self = GetModuleHandleA(nullptr);
  DllMain(self, DLL_PROCESS_ATTACH, nullptr);
  int status = RUN_ALL_TESTS();
  DllMain(self, DLL_PROCESS_DETACH, nullptr);
  return status;
}
