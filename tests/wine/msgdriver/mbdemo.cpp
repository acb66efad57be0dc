// Shows a known series of message boxes, unowned and owned by a dialog window, so that the
// harness can compare msgdriver's transcript with what was asked. The exit status encodes
// the four answers as decimal digits.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const int first = MessageBoxA(NULL, "First line\nsecond \"quoted\"", "Setup", MB_OKCANCEL | MB_ICONINFORMATION);
    HWND dialog = CreateWindowExA(0, "#32770", "Setup", WS_POPUP | WS_CAPTION | WS_VISIBLE, 50, 50, 300, 100,
                                  NULL, NULL, NULL, NULL);
    if (dialog == NULL)
        return 1;
    const int second = MessageBoxA(dialog, "Owned", "Setup Error", MB_OK | MB_ICONHAND);
    const int third = MessageBoxA(dialog, "Restart?", "Setup", MB_YESNO | MB_ICONINFORMATION);
    DestroyWindow(dialog);
    const int fourth = MessageBoxA(NULL, "plain C:\\PATCH\tTab", "Notice", MB_OK);
    return first * 1000 + second * 100 + third * 10 + fourth;
}
