// The harness's smoke program: a top-level window that shows what pwplain.dll answers, closes
// after the number of milliseconds given on its command line (default 5000) or on WM_CLOSE,
// and returns the answer as its exit status.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

extern "C" int WINAPI PwPlainAnswer(void);

namespace {

const char kClassName[] = "PwHarnessHello";
const UINT_PTR kCloseTimer = 1;
char g_text[64];

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        TextOutA(dc, 20, 20, g_text, lstrlenA(g_text));
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_TIMER:
        if (wParam == kCloseTimer) {
            KillTimer(hwnd, kCloseTimer);
            DestroyWindow(hwnd);
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR cmdLine, int show)
{
    const int answer = PwPlainAnswer();
    std::snprintf(g_text, sizeof g_text, "Patchwell harness: pwplain.dll answers %d", answer);
    const long delay = (cmdLine != NULL && *cmdLine != '\0') ? std::strtol(cmdLine, NULL, 10) : 5000;

    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    if (!RegisterClassA(&wc))
        return 1;
    HWND hwnd = CreateWindowExA(0, kClassName, "Patchwell harness", WS_OVERLAPPEDWINDOW,
                                40, 40, 420, 120, NULL, NULL, instance, NULL);
    if (hwnd == NULL)
        return 1;
    ShowWindow(hwnd, show);
    UpdateWindow(hwnd);
    SetTimer(hwnd, kCloseTimer, delay > 0 ? static_cast<UINT>(delay) : 1, NULL);

    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return answer;
}
