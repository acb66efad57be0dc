// "cvipcopy.exe" and "cvbmset.exe": present in the scanning application's folder so that the
// button registration finds them; they only exit.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return 0;
}
