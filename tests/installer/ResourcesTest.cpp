// The program's compiled resources as the platform reads them: both dialog templates with their
// styles and controls, and every text by number.
#include <gtest/gtest.h>

#include <windows.h>
#include <hostwin/sim.h>

#include <string>
#include <vector>

#include "Harness.h"

namespace {

INT_PTR CALLBACK QuietDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

struct Control {
  int id;
  std::string klass;
  std::string text;
  unsigned style;
};

std::string WindowText(HWND hWnd) {
  char text[256] = {};
  GetWindowTextA(hWnd, text, sizeof text);
  return text;
}

class ProgramResources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_scenario = new installer_test::Scenario();
    std::string error;
    ASSERT_TRUE(hostwin::sim::load_scenario(s_scenario->Dir().string(),
                                            (s_scenario->Dir().parent_path() / "resources-work").string(), &error))
        << error;
  }
  static void TearDownTestSuite() {
    delete s_scenario;
    s_scenario = nullptr;
  }

  void ExpectDialog(int id, const std::string &caption, unsigned style, unsigned exStyle,
                    const std::vector<Control> &controls) {
    HWND hDlg = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), nullptr, QuietDialogProc, 0);
    ASSERT_NE(hDlg, nullptr) << "dialog " << id;
    EXPECT_EQ(WindowText(hDlg), caption);
    EXPECT_EQ(static_cast<unsigned>(GetWindowLongA(hDlg, GWL_STYLE)), style) << std::hex << "dialog " << id;
    EXPECT_EQ(static_cast<unsigned>(GetWindowLongA(hDlg, GWL_EXSTYLE)), exStyle) << std::hex << "dialog " << id;
    std::vector<Control> found;
    for (HWND hChild = GetWindow(hDlg, GW_CHILD); hChild != nullptr; hChild = GetWindow(hChild, GW_HWNDNEXT)) {
      char klass[64] = {};
      GetClassNameA(hChild, klass, sizeof klass);
      found.push_back({static_cast<int>(static_cast<short>(GetDlgCtrlID(hChild))), klass, WindowText(hChild),
                       static_cast<unsigned>(GetWindowLongA(hChild, GWL_STYLE))});
    }
    ASSERT_EQ(found.size(), controls.size()) << "dialog " << id;
    for (size_t i = 0; i < controls.size(); ++i) {
      EXPECT_EQ(found[i].id, controls[i].id) << "control " << i;
      EXPECT_STRCASEEQ(found[i].klass.c_str(), controls[i].klass.c_str()) << "control " << i;
      if (!controls[i].text.empty()) {
        EXPECT_EQ(found[i].text, controls[i].text) << "control " << i;
      }
      EXPECT_EQ(found[i].style, controls[i].style) << std::hex << "control " << i;
    }
    DestroyWindow(hDlg);
  }

  static installer_test::Scenario *s_scenario;
};

installer_test::Scenario *ProgramResources::s_scenario = nullptr;

}  // namespace

TEST_F(ProgramResources, ProgressDialog) {
  ExpectDialog(102, "Setup", 0x90C000C0, 0x00040000,
               {{2, "Button", "Cancel", 0x50010000}, {1000, "msctls_progress32", "Progress1", 0x50800000}});
}

TEST_F(ProgramResources, AboutBox) {
  ExpectDialog(100, "About Patchwell", 0x80C800C0, 0,
               {{-1, "Static", "", 0x50000003},
                {-1, "Static", "7470C - Windows Me patch 2.0", 0x50020080},
                {-1, "Static", "", 0x50020000},
                {1, "Button", "OK", 0x50030001}});
}

TEST_F(ProgramResources, StringTableHoldsExactlyTheProgramsSevenTexts) {
  // Ids 3 and 26 belong to the resource library alone; 8 stands for any id nobody defines.
  struct {
    UINT id;
    const char *text;  // nullptr: not in the table
  } texts[] = {
      {3, nullptr},
      {7, "Updating..."},
      {8, nullptr},
      {10, "This program updates your CV Scanning Software."},
      {26, nullptr},
      {33, "Fatal Error. Setup is unable to continue"},
      {44, "Error copying file..."},
      {101, "&About Patchwell..."},
      {104, "The computer must be shut down and restarted for this change to take effect."},
      {114, "No digital signature..."},
  };
  for (const auto &t : texts) {
    char buffer[256] = {};
    int n = LoadStringA(GetModuleHandleA(nullptr), t.id, buffer, sizeof buffer);
    if (t.text == nullptr) {
      EXPECT_EQ(n, 0) << t.id << ": " << buffer;
    } else {
      EXPECT_GT(n, 0) << t.id;
      EXPECT_STREQ(buffer, t.text) << t.id;
    }
  }
}

TEST_F(ProgramResources, Icon) { EXPECT_NE(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(128)), nullptr); }
