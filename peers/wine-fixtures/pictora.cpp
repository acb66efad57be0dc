// Scanning-application fixture ("CV Pictora Pro.exe"): a top-level window of class
// "KestrelClass" with an empty title that closes on WM_CLOSE. With the argument "running" it
// also shows a window titled "CV Pictora Pro", which is how a running application is detected.
// With "stubborn" the window stays after WM_CLOSE (an application that never closes); WM_COMMAND
// 1 ends it. "title=TEXT" (the last argument) gives the KestrelClass window that title instead of
// an empty one. Writes pictora.log beside itself: "started", "WM_CLOSE" (or "WM_CLOSE ignored"),
// "ended".
#include "fixture_log.h"

#include <cstring>
#include <string>

namespace {

bool g_stubborn = false;

LRESULT CALLBACK KestrelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CLOSE:
        // A window that stays has not closed: the transcript counts only "WM_CLOSE".
        fixture::Append("pictora.log", g_stubborn ? "WM_CLOSE ignored" : "WM_CLOSE");
        if (!g_stubborn)
            DestroyWindow(hwnd);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == 1)
            DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

ATOM Register(HINSTANCE instance, const char* name, WNDPROC proc)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = name;
    return RegisterClassA(&wc);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    g_stubborn = std::strstr(fixture::Arguments().c_str(), "stubborn") != NULL;
    if (!Register(instance, "KestrelClass", KestrelProc) || !Register(instance, "KestrelFrame", DefWindowProcA))
        return 1;
    const std::string args = fixture::Arguments();
    std::string title;
    const size_t at = args.find("title=");
    if (at != std::string::npos)
        title = args.substr(at + 6, args.find('"', at) == std::string::npos ? std::string::npos : args.find('"', at) - at - 6);
    HWND main = CreateWindowExA(0, "KestrelClass", title.c_str(), WS_POPUP, 0, 0, 10, 10, NULL, NULL, instance, NULL);
    if (main == NULL)
        return 1;
    if (std::strstr(fixture::Arguments().c_str(), "running") != NULL) {
        HWND frame = CreateWindowExA(0, "KestrelFrame", "CV Pictora Pro", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                     600, 400, 300, 200, NULL, NULL, instance, NULL);
        if (frame == NULL)
            return 1;
    }
    fixture::Append("pictora.log", "started");
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    fixture::Append("pictora.log", "ended");
    return 0;
}
