// The wait cursor of the framework's command targets: nested calls show it once and restore the
// cursor from before the first.
#include <afxwin.h>

#include <gtest/gtest.h>

namespace {

class TestApp : public CWinApp {};

// The cursor shown now (SetCursor answers with the one it replaces).
HCURSOR Shown() {
  HCURSOR h = SetCursor(nullptr);
  SetCursor(h);
  return h;
}

TEST(WaitCursor, NestedCallsRestoreTheCursorFromBeforeTheFirst) {
  TestApp app;
  CCmdTarget target;
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW), wait = LoadCursorA(nullptr, IDC_WAIT);
  ASSERT_NE(arrow, wait);
  SetCursor(arrow);
  target.BeginWaitCursor();
  EXPECT_EQ(Shown(), wait);
  target.BeginWaitCursor();
  EXPECT_EQ(Shown(), wait);
  target.EndWaitCursor();
  EXPECT_EQ(Shown(), wait);  // one call still open
  target.EndWaitCursor();
  EXPECT_EQ(Shown(), arrow);
  // One end too many leaves the count at zero: the next wait is shown and undone again.
  target.EndWaitCursor();
  EXPECT_EQ(Shown(), arrow);
  target.BeginWaitCursor();
  EXPECT_EQ(Shown(), wait);
  target.EndWaitCursor();
  EXPECT_EQ(Shown(), arrow);
}

}  // namespace
