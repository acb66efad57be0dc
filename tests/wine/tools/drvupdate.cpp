// Calls UpdateDriverForPlugAndPlayDevicesA as the patch does (no owner, INSTALLFLAG_FORCE) and
// prints "ok reboot=<0|1>" or "fail <last error>"; exit status 0 either way, 2 on bad usage.
//
//   drvupdate.exe HARDWARE_ID INF_PATH [FLAGS]
#include <windows.h>
#include <newdev.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: drvupdate HARDWARE_ID INF_PATH [FLAGS]\n");
        return 2;
    }
    const DWORD flags = argc > 3 ? std::strtoul(argv[3], NULL, 0) : INSTALLFLAG_FORCE;
    BOOL reboot = FALSE;
    SetLastError(0);
    if (UpdateDriverForPlugAndPlayDevicesA(NULL, argv[1], argv[2], flags, &reboot))
        std::printf("ok reboot=%d\n", reboot ? 1 : 0);
    else
        std::printf("fail %lu\n", GetLastError());
    return 0;
}
