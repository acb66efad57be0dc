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
  // Walks the raw resource list instead of asking for known ids, so a text that nobody expected
  // turns up in the result too.
  for (const hostwin::res::Resource &r : *hostwin::res::module_resources(module)) {
    if (!r.type.is_number || r.type.number != 6) continue;  // RT_STRING: block n holds ids 16(n-1)..
    // Block names start at 1: block 7 covers ids 96 to 111.
    for (UINT id = (r.name.number - 1u) * 16; id < r.name.number * 16u; ++id) {
      std::string text;
      // An id without a text gets no entry, so comparing two maps compares the sets of ids as well
      // as the texts.
      if (hostwin::res::string(module, id, &text)) out[id] = text;
    }
  }
  return out;
}

// Returning nonzero for WM_INITDIALOG accepts the default focus; 0 for other messages leaves them
// to the dialog manager. The procedure changes nothing, so the window shows what the template
// says.
INT_PTR CALLBACK QuietDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// One expected or found child window. In an expected control an empty text means that the text is
// not compared; id, class and style still are.
struct Control {
  int id;
  std::string klass;
  std::string text;
  unsigned style;
};

// Text beyond 255 characters is cut. The zeroed buffer gives an empty string if nothing is copied.
std::string WindowText(HWND hWnd) {
  char text[256] = {};
  GetWindowTextA(hWnd, text, sizeof text);
  return text;
}

// The machine is loaded once for all tests of this fixture, and the scenario is kept until the
// last of them has run.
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

  // Creates the dialog from its compiled template and reads caption, styles and children back from
  // the live windows, so the template is tested as the platform interprets it.
  void ExpectDialog(int id, const std::string &caption, unsigned style, unsigned exStyle,
                    const std::vector<Control> &controls) {
    // A modeless dialog: the call returns at once and no message loop is needed, whereas a modal
    // one would wait for a user.
    HWND hDlg = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), nullptr, QuietDialogProc, 0);
    ASSERT_NE(hDlg, nullptr) << "dialog " << id;
    EXPECT_EQ(WindowText(hDlg), caption);
    EXPECT_EQ(static_cast<unsigned>(GetWindowLongA(hDlg, GWL_STYLE)), style) << std::hex << "dialog " << id;
    EXPECT_EQ(static_cast<unsigned>(GetWindowLongA(hDlg, GWL_EXSTYLE)), exStyle) << std::hex << "dialog " << id;
    std::vector<Control> found;
    // Children come in the order the template lists them, so controls must be given in that order.
    for (HWND hChild = GetWindow(hDlg, GW_CHILD); hChild != nullptr; hChild = GetWindow(hChild, GW_HWNDNEXT)) {
      char klass[64] = {};
      GetClassNameA(hChild, klass, sizeof klass);
      // An id of -1 may come back as 65535, its low 16 bits. The cast to short turns that into -1
      // again and leaves small ids such as 1000 unchanged.
      found.push_back({static_cast<int>(static_cast<short>(GetDlgCtrlID(hChild))), klass, WindowText(hChild),
                       static_cast<unsigned>(GetWindowLongA(hChild, GWL_STYLE))});
    }
    // Must be an ASSERT: the loop below indexes found by the length of controls.
    ASSERT_EQ(found.size(), controls.size()) << "dialog " << id;
    for (size_t i = 0; i < controls.size(); ++i) {
      EXPECT_EQ(found[i].id, controls[i].id) << "control " << i;
      // Window class names are case-insensitive on the platform, so "Button" and "BUTTON" are the
      // same class.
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

// Keyed by id, so the order of kProgramTable does not matter when it is compared with what Strings
// returns.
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
  // Tells the simulated machine where to look for libraries, and so has to come before
  // LoadLibraryA.
  hostwin::sim::set_module_dirs({PW_PEERS_DIR});
  HMODULE library = LoadLibraryA("E:\\PATCH\\resxlat.dll");
  ASSERT_NE(library, nullptr);
  // The texts are copied into the map before the library is released; its resources must not be
  // read after that.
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

// A node of a version resource: its key, its value (text without its zero, or bytes) and children.
struct VersionNode {
  std::string key;
  // Decides how value was read: true for narrowed text, false for raw bytes that may contain
  // zeros.
  bool text = false;
  std::string value;
  std::vector<VersionNode> children;
};

// Turns little-endian 16-bit characters into a plain string. It stops at a zero or after chars
// units, and a character outside ASCII becomes a question mark instead of being cut to a wrong
// letter.
std::string Narrow(const BYTE *p, size_t chars) {
  std::string r;
  for (size_t i = 0; i < chars; ++i) {
    unsigned c = p[2 * i] | (p[2 * i + 1] << 8);
    if (c == 0) break;
    r += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return r;
}

// Parses the node at `at`; false when its lengths run past the data.
bool ParseVersionNode(const std::vector<BYTE> &d, size_t at, VersionNode *node, size_t *end) {
  // Reads a little-endian 16-bit number without checking bounds, so each use needs a length check
  // before it.
  auto word = [&](size_t o) { return static_cast<unsigned>(d[o] | (d[o + 1] << 8)); };
  // Rounds up to a multiple of 4, where values and children begin: 38 becomes 40, and 40 stays.
  auto align = [](size_t o) { return (o + 3) & ~static_cast<size_t>(3); };
  if (at + 6 > d.size()) return false;
  size_t length = word(at), valueLength = word(at + 2);
  node->text = word(at + 4) == 1;
  // A length under 6 could not even cover the node's own header. Refusing it also keeps the child
  // loop moving, as a child of length 0 would be parsed at the same place again and again.
  if (length < 6 || at + length > d.size()) return false;
  size_t o = at + 6, keyStart = o;
  while (o + 1 < at + length && word(o) != 0) o += 2;
  node->key = Narrow(&d[keyStart], (o - keyStart) / 2);
  // Skips the key's terminating zero and the padding. For the root, 6 bytes of header, 30 of key
  // and 2 of zero end at 38, so the value starts at 40.
  o = align(o + 2);
  // The stored length counts 16-bit characters for text but bytes for binary data.
  size_t valueBytes = node->text ? valueLength * 2 : valueLength;
  if (o + valueBytes > at + length) return false;
  node->value = node->text ? Narrow(&d[o], valueLength) : std::string(d.begin() + o, d.begin() + o + valueBytes);
  o = align(o + valueBytes);
  // What is left of the node after its value is children. A bad child fails the whole parse, so no
  // partial tree is taken for a good one.
  while (o < at + length) {
    VersionNode child;
    size_t next = 0;
    if (!ParseVersionNode(d, o, &child, &next)) return false;
    node->children.push_back(child);
    o = align(next);
  }
  *end = at + length;
  return true;
}

// index counts 4-byte numbers, not bytes, and is not checked here. The top byte is made unsigned
// before the shift because, as an int, a value of 0x80 or more would run into the sign bit.
unsigned Dword(const std::string &bytes, size_t index) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + 4 * index;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned>(p[3]) << 24);
}

TEST_F(ProgramResources, VersionBlock) {
  const hostwin::res::Resource *r = hostwin::res::find(nullptr, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->language, 0x0409);
  VersionNode root;
  size_t end = 0;
  ASSERT_TRUE(ParseVersionNode(r->data, 0, &root, &end));
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  // 52 bytes are 13 numbers, so the indexes 0 to 9 used below are within the value.
  ASSERT_EQ(root.value.size(), 52u);
  EXPECT_EQ(Dword(root.value, 0), 0xFEEF04BDu);
  EXPECT_EQ(Dword(root.value, 2), 0x00010000u);  // file version 1.0.0.1
  EXPECT_EQ(Dword(root.value, 3), 0x00000001u);
  EXPECT_EQ(Dword(root.value, 4), 0x00010000u);  // product version 1.0.0.1
  EXPECT_EQ(Dword(root.value, 5), 0x00000001u);
  EXPECT_EQ(Dword(root.value, 6), 0x3Fu);        // flags mask
  EXPECT_EQ(Dword(root.value, 7), 0u);           // flags
  EXPECT_EQ(Dword(root.value, 8), 0x4u);         // VOS__WINDOWS32
  EXPECT_EQ(Dword(root.value, 9), 0x1u);         // VFT_APP

  ASSERT_EQ(root.children.size(), 2u);
  const VersionNode &strings = root.children[0];
  EXPECT_EQ(strings.key, "StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  EXPECT_EQ(strings.children[0].key, "040904b0");
  std::vector<std::pair<std::string, std::string>> found;
  for (const VersionNode &n : strings.children[0].children) found.emplace_back(n.key, n.value);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{"Comments", ""},
                                                                      {"FileDescription", "7470C Windows Me Patch"},
                                                                      {"FileVersion", "2, 0, 0, 1"},
                                                                      {"LegalTrademarks", ""},
                                                                      {"OriginalFilename", "mepatch.exe"},
                                                                      {"PrivateBuild", ""},
                                                                      {"ProductName", "Patch Application"},
                                                                      {"ProductVersion", "2, 0, 0, 1"},
                                                                      {"SpecialBuild", ""}}));
  const VersionNode &vars = root.children[1];
  EXPECT_EQ(vars.key, "VarFileInfo");
  ASSERT_EQ(vars.children.size(), 1u);
  EXPECT_EQ(vars.children[0].key, "Translation");
  // Two little-endian words, 0x0409 and 0x04B0, the same pair that the string block's key 040904b0
  // spells out. The length is given so that all four bytes are taken whatever they hold.
  EXPECT_EQ(vars.children[0].value, std::string("\x09\x04\xB0\x04", 4));
}

TEST_F(ProgramResources, Icon) { EXPECT_NE(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(128)), nullptr); }
