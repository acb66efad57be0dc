// newdev's driver update: the result per hardware id is staged in the registry, as for the
// newdev stand-in under Windows: "newdev.<hardware id>" = "ok", "fail" or "fail <code>".
#include "machine_internal.h"

#include <cstdio>
#include <cstdlib>

using namespace hostwin::machine;

namespace {

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string error_text(DWORD err) {
  char buf[16];
  if (err < 0x10000) return std::to_string(err);
  std::snprintf(buf, sizeof buf, "0x%08X", err);
  return buf;
}

}  // namespace

extern "C" BOOL WINAPI UpdateDriverForPlugAndPlayDevicesA(HWND, LPCSTR HardwareId, LPCSTR FullInfPath, DWORD InstallFlags,
                                                          PBOOL bRebootRequired) {
  if (bRebootRequired) *bRebootRequired = FALSE;
  DWORD err = 0;
  bool ok = false;
  if (!HardwareId || !*HardwareId || !FullInfPath) {
    err = ERROR_INVALID_PARAMETER;
  } else if (InstallFlags & ~static_cast<DWORD>(INSTALLFLAG_BITS)) {
    err = ERROR_INVALID_FLAGS;
  } else {
    Resolved inf;
    if (!resolve(FullInfPath, &inf, &err)) {
      // the path's own error
    } else if (!inf.exists || inf.is_dir) {
      err = ERROR_FILE_NOT_FOUND;
    } else {
      std::string result = hostwin::sim::staged(std::string("newdev.") + HardwareId);
      if (result.empty()) {
        err = ERROR_NO_SUCH_DEVINST;  // no device has an id that the scenario does not stage
      } else {
        ok = result == "ok";
        err = result.size() > 5 ? static_cast<DWORD>(std::strtoul(trim(result.substr(5)).c_str(), nullptr, 0)) : 0;
      }
    }
  }
  hostwin::sim::record("driver", std::string("hwid=\"") + (HardwareId ? HardwareId : "") + "\" inf=\"" +
                                     (FullInfPath ? FullInfPath : "") + "\" flags=" + std::to_string(InstallFlags) +
                                     (ok ? " -> TRUE" : " -> FALSE") + " err=" + error_text(err));
  SetLastError(err);
  return ok ? TRUE : FALSE;
}
