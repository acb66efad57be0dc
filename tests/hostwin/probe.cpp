// A scripted Windows program for the runner tests: performs the acts that SCRIPT.TXT in its
// folder lists, one per line, fields separated by '|'.
#include <windows.h>
#include <hostwin/sim.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> fields(const std::string &line) {
  std::vector<std::string> r;
  size_t i = 0;
  for (;;) {
    size_t j = line.find('|', i);
    r.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) return r;
    i = j + 1;
  }
}

std::string read_script() {
  HANDLE h = CreateFileA("SCRIPT.TXT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::string text;
  char buf[256];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) text.append(buf, n);
  CloseHandle(h);
  return text;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string script = read_script();
  size_t pos = 0;
  while (pos < script.size()) {
    size_t nl = script.find('\n', pos);
    std::string line = script.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? script.size() : nl + 1;
    std::vector<std::string> f = fields(line);
    const std::string &op = f[0];
    if (op == "copy") {
      CopyFileA(f[1].c_str(), f[2].c_str(), FALSE);
    } else if (op == "exec") {
      WinExec(f[1].c_str(), static_cast<UINT>(std::atoi(f[2].c_str())));
    } else if (op == "regset") {
      HKEY key;
      if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, f[1].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == 0) {
        RegSetValueExA(key, f[2].c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(f[3].c_str()),
                       static_cast<DWORD>(f[3].size() + 1));
        RegCloseKey(key);
      }
    } else if (op == "driver") {
      UpdateDriverForPlugAndPlayDevicesA(nullptr, f[1].c_str(), f[2].c_str(), INSTALLFLAG_FORCE, nullptr);
    } else if (op == "sleep") {
      Sleep(static_cast<DWORD>(std::atoi(f[1].c_str())));
    } else if (op == "record") {  // "\\r" and "\\n" stand for line-end characters
      std::string text;
      for (size_t i = 0; i < f[2].size(); ++i) {
        if (f[2][i] == '\\' && i + 1 < f[2].size() && (f[2][i + 1] == 'r' || f[2][i + 1] == 'n')) {
          text += f[2][++i] == 'r' ? '\r' : '\n';
        } else {
          text += f[2][i];
        }
      }
      hostwin::sim::record(f[1], text);
    } else if (op == "loadlibrary") {
      LoadLibraryA(f[1].c_str());
    } else if (op == "unsupported") {
      FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, nullptr, 0, nullptr);
    } else if (op == "exit") {
      std::exit(std::atoi(f[1].c_str()));
    } else if (op == "exitprocess") {
      ExitProcess(static_cast<UINT>(std::atoi(f[1].c_str())));
    } else if (op == "return") {
      return std::atoi(f[1].c_str());
    }
  }
  return 0;
}
