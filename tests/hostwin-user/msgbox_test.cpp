// Message boxes answered by what they show, recorded, with a modal loop of their own.
#include "fixture.h"

namespace {

class MessageBoxTest : public UserTest {};

TEST_F(MessageBoxTest, BoxesAreAnsweredByWhatTheyShowAndRecorded) {
  load({"box = welcome | Setup | Welcome*", "box = restart | Setup | *restart*", "answer = restart: IDYES",
        "answer = welcome: IDCANCEL", "answer = Error | Line one\\nsaid \\\"no\\\": IDNO"});
  EXPECT_EQ(MessageBoxA(nullptr, "Welcome aboard", "Setup", 0x41), IDCANCEL);
  // One button: the box answers itself, whatever answers the scenario has.
  EXPECT_EQ(MessageBoxA(nullptr, "A notice", "Setup", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "Please restart now", "Setup", 0x44), IDYES);
  // The same box again gets the same answer: answers are not used up.
  EXPECT_EQ(MessageBoxA(nullptr, "Welcome again", "Setup", 0x41), IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "Line one\nsaid \"no\"", nullptr, MB_YESNO), IDNO);
  EXPECT_EQ(events({"msgbox"}),
            std::vector<std::string>({
                "msgbox: owner=none flags=0x41 caption=\"Setup\" text=\"Welcome aboard\" -> IDCANCEL",
                "msgbox: owner=none flags=0x00 caption=\"Setup\" text=\"A notice\" -> IDOK",
                "msgbox: owner=none flags=0x44 caption=\"Setup\" text=\"Please restart now\" -> IDYES",
                "msgbox: owner=none flags=0x41 caption=\"Setup\" text=\"Welcome again\" -> IDCANCEL",
                "msgbox: owner=none flags=0x04 caption=\"Error\" text=\"Line one\\nsaid \\\"no\\\"\" -> IDNO",
            }));
  EXPECT_EQ(hostwin::user::message_boxes_shown(), 5u);
}

TEST_F(MessageBoxTest, APatternMatchesTheWholeTextWithStarsForAnyRun) {
  struct Case {
    const char *pattern, *text;
    bool covers;
  };
  const Case cases[] = {
      {"Welcome*", "Welcome", true},        {"Welcome*", "A Welcome", false}, {"*restart*", "restart", true},
      {"*restart*", "Restart", false},      {"a*b*c", "aXbYbc", true},        {"a*b*c", "aXbYbcd", false},
      {"*", "", true},                      {"Line\\r\\n*", "Line\r\nnext", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " over " + c.text);
    load({std::string("answer = Setup | ") + c.pattern + ": IDYES", "answer = Setup | *: IDNO"});
    if (c.covers) {
      EXPECT_DEATH(MessageBoxA(nullptr, c.text, "Setup", MB_YESNO), "both cover the box");
    } else {
      EXPECT_EQ(MessageBoxA(nullptr, c.text, "Setup", MB_YESNO), IDNO);
    }
  }
}

TEST_F(MessageBoxTest, ScenarioMistakesAreLoudAndNameTheBox) {
  load({"box = prompt | Setup | *", "answer = prompt: IDYES"});
  // A box that has no Yes button cannot be answered Yes, even one with a single button.
  EXPECT_DEATH(MessageBoxA(nullptr, "Notice", "Setup", MB_OK),
               "answer 'prompt: IDYES' names no button of the box: owner=none flags=0x00 caption=\"Setup\" text=\"Notice\"");
  EXPECT_DEATH(MessageBoxA(nullptr, "Go on?", "Setup", MB_OKCANCEL), "names no button of the box");
  EXPECT_EQ(MessageBoxA(nullptr, "Welcome", "Setup", MB_YESNO), IDYES);
  // A choice that no answer covers: another caption.
  EXPECT_DEATH(MessageBoxA(nullptr, "Restart?", "Setup Error", 0x44),
               "no answer covers the box with a choice: owner=none flags=0x44 caption=\"Setup Error\" text=\"Restart\\?\"");
  // Two answers that cover one box alike are no conflict.
  load({"box = prompt | Setup | *", "answer = prompt: IDYES", "answer = Setup | W*: IDYES"});
  EXPECT_EQ(MessageBoxA(nullptr, "Welcome", "Setup", MB_YESNO), IDYES);
}

TEST_F(MessageBoxTest, WithoutAnswersOnlyOneButtonBoxesAnswer) {
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OK | MB_ICONHAND), IDOK);
  for (UINT flags : {MB_OKCANCEL, MB_YESNOCANCEL, MB_YESNO, MB_ABORTRETRYIGNORE, MB_RETRYCANCEL}) {
    SCOPED_TRACE(flags);
    EXPECT_DEATH(MessageBoxA(nullptr, "t", "c", flags), "no answer covers the box with a choice");
  }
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
      g_run->seen.push_back(std::string("paint, enabled ") + (GetWindowLongA(h, GWL_STYLE) & WS_DISABLED ? "no" : "yes"));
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
      RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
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
    load({});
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
