// Window, path and registry chores for harness scripts.
//
//   wintool.exe find CLASS TITLE          exit 0 when FindWindowA finds such a window, else 1
//   wintool.exe close CLASS TITLE [MS]    post WM_CLOSE to it and wait up to MS (5000) for it to go
//   wintool.exe command CLASS TITLE ID    post WM_COMMAND ID (a button's click) to it
//   wintool.exe syscommand CHILDCLASS CMD post WM_SYSCOMMAND CMD to the top-level window that
//                                         has a child of class CHILDCLASS (e.g. msctls_progress32)
//   wintool.exe longpath PATH             print GetLongPathNameA(PATH)
//   wintool.exe shortpath PATH            print GetShortPathNameA(PATH)
//   wintool.exe regdump KEY...            print every value under HKEY_LOCAL_MACHINE\... KEY and
//                                         its subkeys, one per line, in the host report's form:
//                                         KEY "name" = REG_SZ "text" (N bytes) | REG_DWORD 0x...
//
// CLASS or TITLE "-" passes NULL; "" (an empty argument) passes the empty string, which
// matches only a window with an empty title.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* Arg(const char* a)
{
    return std::strcmp(a, "-") == 0 ? NULL : a;
}

// Owns an open registry key.
class Key {
public:
    Key() = default;
    ~Key()
    {
        if (h_ != NULL)
            RegCloseKey(h_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }

private:
    HKEY h_ = NULL;
};

std::string ValueText(DWORD type, const std::vector<BYTE>& data)
{
    char buf[32];
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::string s(data.begin(), data.end());
        while (!s.empty() && s.back() == '\0')
            s.pop_back();
        return std::string(type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ") + " \"" + s + "\" (" +
               std::to_string(data.size()) + " bytes)";
    }
    if (type == REG_DWORD && data.size() == 4) {
        const DWORD d = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
        std::snprintf(buf, sizeof buf, "REG_DWORD 0x%08lx", static_cast<unsigned long>(d));
        return buf;
    }
    std::string r = "type " + std::to_string(type) + " hex:";
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s%02x", i ? "," : "", data[i]);
        r += buf;
    }
    return r;
}

// Prints the values of HKLM\path and of every subkey below it; an absent key prints nothing.
void Dump(const std::string& path)
{
    Key key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD nameLen = sizeof name;
        DWORD type = 0;
        std::vector<BYTE> data(16384);
        DWORD size = static_cast<DWORD>(data.size());
        if (RegEnumValueA(key.get(), i, name, &nameLen, NULL, &type, data.data(), &size) != ERROR_SUCCESS)
            break;
        data.resize(size);
        std::printf("HKEY_LOCAL_MACHINE\\%s \"%s\" = %s\n", path.c_str(), name, ValueText(type, data).c_str());
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD nameLen = sizeof name;
        if (RegEnumKeyExA(key.get(), i, name, &nameLen, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        subkeys.push_back(name);
    }
    for (const std::string& sub : subkeys)
        Dump(path + "\\" + sub);
}

struct ChildSearch {
    const char* childClass;
    HWND found;
};

BOOL CALLBACK HasChild(HWND child, LPARAM param)
{
    ChildSearch* s = reinterpret_cast<ChildSearch*>(param);
    char cls[256] = "";
    GetClassNameA(child, cls, sizeof cls);
    if (lstrcmpiA(cls, s->childClass) == 0) {
        s->found = child;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindParentOf(HWND top, LPARAM param)
{
    ChildSearch* s = reinterpret_cast<ChildSearch*>(param);
    ChildSearch inner = {s->childClass, NULL};
    EnumChildWindows(top, HasChild, reinterpret_cast<LPARAM>(&inner));
    if (inner.found != NULL) {
        s->found = top;
        return FALSE;
    }
    return TRUE;
}

int Usage()
{
    std::fprintf(stderr, "usage: wintool find|close|command CLASS TITLE [MS|ID] | syscommand CHILDCLASS CMD | "
                         "childrect CHILDCLASS | longpath PATH | shortpath PATH | regdump KEY...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string cmd = argv[1];
    if (cmd == "longpath" || cmd == "shortpath") {
        char out[MAX_PATH * 2] = "";
        const bool isLong = cmd == "longpath";
        const DWORD n = isLong ? GetLongPathNameA(argv[2], out, sizeof out) : GetShortPathNameA(argv[2], out, sizeof out);
        if (n == 0 || n >= sizeof out) {
            std::fprintf(stderr, "wintool: %s(%s) failed, error %lu\n", isLong ? "GetLongPathNameA" : "GetShortPathNameA",
                         argv[2], GetLastError());
            return 1;
        }
        std::printf("%s\n", out);
        return 0;
    }
    if (cmd == "regdump") {
        for (int i = 2; i < argc; ++i)
            Dump(argv[i]);
        return 0;
    }
    if (cmd == "syscommand") {
        if (argc < 4)
            return Usage();
        ChildSearch s = {argv[2], NULL};
        EnumWindows(FindParentOf, reinterpret_cast<LPARAM>(&s));
        if (s.found == NULL)
            return 1;
        return PostMessageA(s.found, WM_SYSCOMMAND, std::strtoul(argv[3], NULL, 0), 0) ? 0 : 3;
    }
    if (cmd == "childrect") {  // screen rectangle of the first child of that class: left top right bottom
        ChildSearch s = {argv[2], NULL};
        EnumWindows(FindParentOf, reinterpret_cast<LPARAM>(&s));
        if (s.found == NULL)
            return 1;
        ChildSearch inner = {argv[2], NULL};
        EnumChildWindows(s.found, HasChild, reinterpret_cast<LPARAM>(&inner));
        RECT r;
        if (inner.found == NULL || !GetWindowRect(inner.found, &r))
            return 1;
        std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
        return 0;
    }
    if (argc < 4)
        return Usage();
    const char* cls = Arg(argv[2]);
    const char* title = Arg(argv[3]);
    HWND hwnd = FindWindowA(cls, title);
    if (cmd == "find")
        return hwnd != NULL ? 0 : 1;
    if (cmd == "command") {
        if (hwnd == NULL || argc < 5)
            return 1;
        return PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(std::strtoul(argv[4], NULL, 0), BN_CLICKED), 0) ? 0 : 3;
    }
    if (cmd == "close") {
        if (hwnd == NULL)
            return 1;
        const DWORD limit = argc > 4 ? std::strtoul(argv[4], NULL, 10) : 5000;
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
        const DWORD start = GetTickCount();
        while (FindWindowA(cls, title) != NULL) {
            if (GetTickCount() - start > limit)
                return 3;
            Sleep(20);
        }
        return 0;
    }
    std::fprintf(stderr, "wintool: unknown command %s\n", argv[1]);
    return 2;
}
