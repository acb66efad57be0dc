// The program's compiled resources as the platform reads them: both dialog templates with their
// styles and controls, and the string table beside the resource library's.
#include <gtest/gtest.h>

#include <windows.h>
#include <hostwin/resources.h>
#include <hostwin/sim.h>

#include <map>
#include <string>
#include <vector>

#include "ExpectedTexts.h"
#include "FallbackTexts.h"
#include "Harness.h"

namespace {

// Every text of a module's compiled string table, by id.
std::map<UINT, std::string> Strings(HMODULE module) {
  std::map<UINT, std::string> out;
  for (const hostwin::res::Resource &r : *hostwin::res::module_resources(module)) {
    if (!r.type.is_number || r.type.number != 6) continue;  // RT_STRING: block n holds ids 16(n-1)..
    for (UINT id = (r.name.number - 1u) * 16; id < r.name.number * 16u; ++id) {
      std::string text;
      if (hostwin::res::string(module, id, &text)) out[id] = text;
    }
  }
  return out;
}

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

std::map<UINT, std::string> ExpectedProgramTable() {
  std::map<UINT, std::string> r;
  for (const expected::NumberedText &t : expected::kProgramTable) r[t.id] = t.text;
  return r;
}

// The program's table holds exactly the documented ids and texts.
TEST_F(ProgramResources, ProgramStringTable) {
  EXPECT_EQ(Strings(GetModuleHandleA(nullptr)), ExpectedProgramTable());
}

// The resource library stand-in: the documented texts wherever it shares an id with the program,
// and the project's wording of the two texts only it holds. The program falls back on that same
// wording when the library is absent.
TEST_F(ProgramResources, ResourceLibraryStandInAndFallbacks) {
  hostwin::sim::set_module_dirs({PW_PEERS_DIR});
  HMODULE library = LoadLibraryA("E:\\PATCH\\resxlat.dll");
  ASSERT_NE(library, nullptr);
  std::map<UINT, std::string> texts = Strings(library);
  FreeLibrary(library);
  std::map<UINT, std::string> want = ExpectedProgramTable();
  want.erase(expected::kAboutMenuId);  // the program's own menu text; the library has no use for it
  want[expected::kEndedId] = expected::kEnded;
  want[expected::kAppRunningId] = expected::kAppRunning;
  EXPECT_EQ(texts, want);
  EXPECT_STREQ(FallbackText(expected::kEndedId), expected::kEnded);
  EXPECT_STREQ(FallbackText(expected::kAppRunningId), expected::kAppRunning);
}

TEST_F(ProgramResources, Icon) { EXPECT_NE(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(128)), nullptr); }
