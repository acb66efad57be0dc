// Control library of the load-cycle test: the same static C++ runtime as the patch's DLLs, with
// what the runtime sets up on first use (a container, a thrown and caught exception).
#include <windows.h>

#include <map>
#include <stdexcept>
#include <string>

extern "C" __declspec(dllexport) void WINAPI ControlUse(void) {
  std::map<int, std::string> table;
  table[1] = "one";
  try {
    throw std::runtime_error(table[1]);
  } catch (const std::exception &) {
    table.erase(1);
  }
}
