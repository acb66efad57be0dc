// Message boxes answered from the scenario, recorded, with a modal loop of their own.
#include "fixture.h"

namespace {

class MessageBoxTest : public UserTest {};

TEST_F(MessageBoxTest, AnswersComeFromTheScenarioInOrderAndAreRecorded) {
  load({"answer = IDOK", "answer = IDCANCEL", "answer = IDYES", "answer = IDNO"});
  EXPECT_EQ(MessageBoxA(nullptr, "Welcome", "Setup", 0x41), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "Again", "Setup", 0x41), IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "Restart?", "Setup", 0x44), IDYES);
  EXPECT_EQ(MessageBoxA(nullptr, "Line one\nsaid \"no\"", nullptr, MB_YESNO), IDNO);
  EXPECT_EQ(events({"msgbox"}),
            std::vector<std::string>({
                "msgbox: owner=none flags=0x41 caption=\"Setup\" text=\"Welcome\" -> IDOK",
                "msgbox: owner=none flags=0x41 caption=\"Setup\" text=\"Again\" -> IDCANCEL",
                "msgbox: owner=none flags=0x44 caption=\"Setup\" text=\"Restart?\" -> IDYES",
                "msgbox: owner=none flags=0x04 caption=\"Error\" text=\"Line one\\nsaid \\\"no\\\"\" -> IDNO",
            }));
  EXPECT_EQ(hostwin::user::message_boxes_shown(), 4u);
}

TEST_F(MessageBoxTest, WithoutAnswersTheDefaultButtonIsTaken) {
  struct Case {
    UINT flags;
    int answer;
  };
  const Case cases[] = {{MB_OK, IDOK},
                        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                        {MB_YESNO | MB_DEFBUTTON4, IDYES},  // no fourth button: the first
                        {MB_ABORTRETRYIGNORE | MB_ICONHAND, IDABORT}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", c.flags), c.answer);
  }
}

TEST_F(MessageBoxTest, ScenarioMistakesAreLoud) {
  load({"answer = IDYES", "strict = 1"});
  // A box that has no Yes button cannot be answered Yes.
  EXPECT_DEATH(MessageBoxA(nullptr, "Notice", "Setup", MB_OK), "answer 1 \"IDYES\" is not a button");
  EXPECT_EQ(MessageBoxA(nullptr, "Welcome", "Setup", MB_YESNO), IDYES);
  EXPECT_DEATH(MessageBoxA(nullptr, "Restart?", "Setup", 0x44), "no answer left in the scenario");
}

TEST_F(MessageBoxTest, BadArgumentsFailWithoutABox) {
  SetLastError(0);
  EXPECT_EQ(MessageBoxA(reinterpret_cast<HWND>(0x1234), "t", "c", MB_OK), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", 0x0F), 0);
  EXPECT_TRUE(events({"msgbox"}).empty());
  EXPECT_EQ(hostwin::user::message_boxes_shown(), 0u);
}

struct BoxRun {
  bool kill_first = true;
  int ticks = 0;
  std::vector<std::string> seen;
};
BoxRun *g_run = nullptr;

INT_PTR CALLBACK owner_proc(HWND h, UINT m, WPARAM w, LPARAM) {
  switch (m) {
    case WM_INITDIALOG:
      SetTimer(h, 1, 1, nullptr);
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      g_run->seen.push_back(std::string("paint, enabled ") + (IsWindowEnabled(h) ? "yes" : "no"));
      TextOutA(dc, 0, 0, "status", 6);
      EndPaint(h, &ps);
      return TRUE;
    }
    case WM_TIMER:
      if (++g_run->ticks > 1) {
        g_run->seen.push_back("timer inside the box");
        KillTimer(h, w);
        return TRUE;
      }
      if (g_run->kill_first) KillTimer(h, w);
      hostwin::sim::advance_ms(2000);  // a pause of the work, as Sleep(2000) would make
      InvalidateRect(h, nullptr, TRUE);
      MessageBoxA(h, "Notice", "Setup", MB_OK);
      g_run->seen.push_back("box answered");
      EndDialog(h, IDOK);
      return TRUE;
    default:
      return FALSE;
  }
}

TEST_F(MessageBoxTest, BoxLoopDispatchesPendingWorkButAKilledTimerNeverFires) {
  struct Case {
    bool kill;
    std::vector<std::string> seen;
  };
  // A timer still armed when the box opens fires inside the box's loop, as on Windows (after the
  // paint, which the queue yields first).
  const Case cases[] = {
      {true, {"paint, enabled yes", "paint, enabled no", "box answered"}},
      {false, {"paint, enabled yes", "paint, enabled no", "timer inside the box", "box answered"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kill);
    load({"answer = IDOK"});
    BoxRun run;
    run.kill_first = c.kill;
    g_run = &run;
    EXPECT_EQ(DialogBoxParamA(self(), MAKEINTRESOURCEA(102), nullptr, owner_proc, 0), IDOK);
    EXPECT_EQ(run.seen, c.seen);
    std::vector<std::string> box = events({"msgbox"});
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0], "msgbox: owner=dialog flags=0x00 caption=\"Setup\" text=\"Notice\" -> IDOK");
    // The repaint inside the box is recorded after the box itself.
    EXPECT_EQ(events({"msgbox", "paint"}).back(), "paint: text \"status\"");
  }
}

}  // namespace
