// Windows of a registered class, their message order, subclassing and the queue's priorities.
#include "fixture.h"

namespace {

std::vector<std::string> *g_msgs = nullptr;

const char *name(UINT m) {
  switch (m) {
    case WM_NCCREATE: return "NCCREATE";
    case WM_CREATE: return "CREATE";
    case WM_SHOWWINDOW: return "SHOWWINDOW";
    case WM_PAINT: return "PAINT";
    case WM_ERASEBKGND: return "ERASEBKGND";
    case WM_TIMER: return "TIMER";
    case WM_USER: return "USER";
    case WM_CLOSE: return "CLOSE";
    case WM_DESTROY: return "DESTROY";
    case WM_NCDESTROY: return "NCDESTROY";
    default: return nullptr;
  }
}

LRESULT CALLBACK plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (const char *n = name(m)) g_msgs->push_back(n);
  if (m == WM_TIMER) g_msgs->back() += " " + std::to_string(w) + " at " + std::to_string(hostwin::sim::now_ms());
  return DefWindowProcA(h, m, w, l);
}

class QueueTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    g_msgs = &msgs_;
    WNDCLASSA wc{};
    wc.lpfnWndProc = plain_proc;
    wc.hInstance = self();
    wc.lpszClassName = "TinyFrame";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    ASSERT_NE(RegisterClassA(&wc), 0);
  }
  std::vector<std::string> msgs_;
};

TEST_F(QueueTest, WindowLifeMessagesComeInTheSystemsOrder) {
  WNDCLASSA again{};
  again.lpfnWndProc = plain_proc;
  again.hInstance = self();
  again.lpszClassName = "tinyframe";
  EXPECT_EQ(RegisterClassA(&again), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 10, 10, nullptr, nullptr, self(), nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  EXPECT_EQ(CreateWindowExA(0, "Button", "", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr, self(), nullptr), nullptr);

  HWND w = CreateWindowExA(0, "TinyFrame", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100, nullptr,
                           nullptr, self(), nullptr);
  ASSERT_NE(w, nullptr);
  HWND child = CreateWindowExA(0, "Button", "OK", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, w,
                               reinterpret_cast<HMENU>(7), self(), nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetDlgItem(w, 7), child);
  UpdateWindow(w);
  SendMessageA(w, WM_CLOSE, 0, 0);  // the default processing destroys the window
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(msgs_, std::vector<std::string>({"NCCREATE", "CREATE", "SHOWWINDOW", "PAINT", "ERASEBKGND", "CLOSE",
                                             "DESTROY", "NCDESTROY"}));
}

TEST_F(QueueTest, PostedMessagesComeBeforePaintAndPaintBeforeTimers) {
  HWND w = CreateWindowExA(0, "TinyFrame", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100, nullptr,
                           nullptr, self(), nullptr);
  msgs_.clear();
  SetTimer(w, 5, 100, nullptr);
  SetTimer(w, 5, 30, nullptr);  // the same id re-arms the timer
  SetTimer(w, 6, 30, nullptr);
  PostMessageA(w, WM_USER, 0, 0);

  MSG m;
  for (int i = 0; i < 4 && GetMessageA(&m, nullptr, 0, 0); ++i) DispatchMessageA(&m);
  // Both timers fall due at 30: the one armed first fires first.
  EXPECT_EQ(msgs_, std::vector<std::string>({"USER", "PAINT", "ERASEBKGND", "TIMER 5 at 30",
                                             "TIMER 6 at 30"}));
  EXPECT_TRUE(KillTimer(w, 5));
  EXPECT_FALSE(KillTimer(w, 5));
  PostQuitMessage(4);
  EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 4u);
  DestroyWindow(w);
  EXPECT_EQ(hostwin::user::timer_count(), 0u);  // timers die with their window
}

}  // namespace
