// Window chores for harness scripts.
//
//   wintool.exe find CLASS TITLE         exit 0 when FindWindowA finds such a window, else 1
//   wintool.exe close CLASS TITLE [MS]   post WM_CLOSE to it and wait up to MS (5000) for it to go
//
// CLASS or TITLE "-" passes NULL; "" (an empty argument) passes the empty string, which
// matches only a window with an empty title.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* Arg(const char* a)
{
    return std::strcmp(a, "-") == 0 ? NULL : a;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: wintool find|close CLASS TITLE [MS]\n");
        return 2;
    }
    const char* cls = Arg(argv[2]);
    const char* title = Arg(argv[3]);
    HWND hwnd = FindWindowA(cls, title);
    if (std::strcmp(argv[1], "find") == 0)
        return hwnd != NULL ? 0 : 1;
    if (std::strcmp(argv[1], "close") == 0) {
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
