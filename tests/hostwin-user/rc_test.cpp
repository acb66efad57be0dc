// Resource scripts: the test program's own script, style arithmetic, errors, binary templates.
#include "fixture.h"

#include <hostwin/user.h>

using hostwin::rc::Dialog;
using hostwin::rc::Name;
using hostwin::rc::Script;

namespace {

Name num(WORD n) {
  Name x;
  x.number = n;
  return x;
}

// Parses a script written into the test's source folder context (so "resource.h" resolves).
bool parse_text(const std::string &text, Script *out, std::string *error) {
  return hostwin::rc::parse(text, std::string(HWU_SOURCE_DIR) + "/inline.rc", out, error);
}

TEST(ResourceScript, TheProgramsOwnScriptIsReadWithTheResourceCompilersStyles) {
  const Script *s = hostwin::rc::module_script(GetModuleHandleA(nullptr));
  ASSERT_NE(s, nullptr);

  const Dialog &main = s->dialogs.at(num(102));
  EXPECT_TRUE(main.extended);
  EXPECT_EQ(main.style, 0x90C000C0u);  // STYLE plus DS_SETFONT from FONT
  EXPECT_EQ(main.ex_style, 0x00040000u);
  EXPECT_EQ(main.caption, "Setup");
  EXPECT_EQ(main.face, "MS Sans Serif");
  EXPECT_EQ(main.point_size, 8);
  EXPECT_EQ(main.weight, 0);
  EXPECT_EQ(main.italic, 0);
  EXPECT_EQ(main.charset, 1);
  EXPECT_EQ(main.language, 0x0409);
  EXPECT_EQ(std::vector<short>({main.x, main.y, main.cx, main.cy}), std::vector<short>({0, 0, 240, 47}));
  ASSERT_EQ(main.controls.size(), 2u);
  EXPECT_EQ(main.controls[0].id, IDCANCEL);
  EXPECT_EQ(main.controls[0].style, 0x50010000u);
  EXPECT_TRUE(main.controls[0].klass == num(0x80));
  EXPECT_EQ(main.controls[0].text.text, "Cancel");
  EXPECT_EQ(main.controls[1].id, 1000);
  EXPECT_EQ(main.controls[1].style, 0x50800000u);
  EXPECT_FALSE(main.controls[1].klass.is_number);
  EXPECT_EQ(main.controls[1].klass.text, "msctls_progress32");
  EXPECT_EQ(std::vector<short>({main.controls[1].x, main.controls[1].y, main.controls[1].cx, main.controls[1].cy}),
            std::vector<short>({9, 17, 171, 12}));

  const Dialog &about = s->dialogs.at(num(100));
  EXPECT_FALSE(about.extended);
  EXPECT_EQ(about.style, 0x80C800C0u);
  EXPECT_EQ(about.caption, "About Tiny");
  struct Expect {
    int id;
    WORD atom;
    DWORD style;
  };
  const Expect controls[] = {{-1, 0x82, 0x50000003}, {-1, 0x82, 0x50020080}, {-1, 0x82, 0x50020000}, {1, 0x80, 0x50030001}};
  ASSERT_EQ(about.controls.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(about.controls[i].id, controls[i].id);
    EXPECT_TRUE(about.controls[i].klass == num(controls[i].atom));
    EXPECT_EQ(about.controls[i].style, controls[i].style);
  }
  EXPECT_TRUE(about.controls[0].text == num(128));  // ICON names the icon by its id

  EXPECT_EQ(s->strings.at(7), "Updating...");
  EXPECT_EQ(s->strings.at(10), "Welcome, \"friend\"\tand \\ more");
  EXPECT_EQ(s->strings.at(101), "&About Tiny...");
  EXPECT_EQ(s->strings.count(3), 0u);

  ASSERT_EQ(s->icons.size(), 1u);
  EXPECT_TRUE(s->icons[0].name == num(128));

  const auto &v = s->version;
  ASSERT_TRUE(v.present);
  EXPECT_EQ(std::vector<WORD>(v.file_version, v.file_version + 4), std::vector<WORD>({1, 0, 0, 1}));
  EXPECT_EQ(v.flags_mask, 0x3Fu);
  EXPECT_EQ(v.flags, 0u);  // the #else branch: _DEBUG is not defined
  EXPECT_EQ(v.os, 4u);
  EXPECT_EQ(v.type, 1u);
  std::string text;
  ASSERT_TRUE(v.string("040904b0", "Comments", &text));
  EXPECT_EQ(text, "");  // present, empty
  ASSERT_TRUE(v.string("040904b0", "FileVersion", &text));
  EXPECT_EQ(text, "1, 0, 0, 1");
  EXPECT_FALSE(v.string("040904b0", "ProductName", &text));
  ASSERT_EQ(v.blocks.size(), 2u);
  ASSERT_EQ(v.blocks[1].numbers.size(), 1u);
  EXPECT_EQ(v.blocks[1].numbers[0].second, std::vector<DWORD>({0x409, 1200}));
}

TEST(ResourceScript, StyleExpressions) {
  struct Case {
    const char *control;
    DWORD style;
  };
  // Each statement's default bits, NOT clearing them, and the arithmetic scripts use.
  const Case cases[] = {
      {"CONTROL \"\",1,\"Button\",BS_PUSHBUTTON,0,0,1,1", 0x50000000},
      {"CONTROL \"\",1,\"Button\",WS_TABSTOP | NOT WS_VISIBLE,0,0,1,1", 0x40010000},
      {"CONTROL \"\",1,\"Static\",0x0000000EL | SS_CENTERIMAGE,0,0,1,1", 0x5000020E},
      {"CONTROL \"\",1,\"Static\",(SS_ICON|SS_NOTIFY),0,0,1,1", 0x50000103},
      {"PUSHBUTTON \"x\",1,0,0,1,1", 0x50010000},
      {"PUSHBUTTON \"x\",1,0,0,1,1,NOT WS_TABSTOP", 0x50000000},
      {"DEFPUSHBUTTON \"x\",1,0,0,1,1", 0x50010001},
      {"LTEXT \"x\",-1,0,0,1,1", 0x50020000},
      {"CTEXT \"x\",-1,0,0,1,1", 0x50020001},
      {"RTEXT \"x\",-1,0,0,1,1,NOT WS_GROUP", 0x50000002},
      {"ICON 128,-1,0,0", 0x50000003},
      {"EDITTEXT 5,0,0,1,1,ES_AUTOHSCROLL", 0x50810080},
      {"GROUPBOX \"g\",-1,0,0,1,1", 0x50000007},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.control);
    Script s;
    std::string error;
    ASSERT_TRUE(parse_text(std::string("1 DIALOG 0,0,10,10\nBEGIN\n") + c.control + "\nEND\n", &s, &error)) << error;
    ASSERT_EQ(s.dialogs.at(num(1)).controls.size(), 1u);
    EXPECT_EQ(s.dialogs.at(num(1)).controls[0].style, c.style);
  }
}

// A control's text is a string or a number (the id of an icon or bitmap), and CONTROL keeps the
// size it is given either way.
TEST(ResourceScript, ControlTextIsAStringOrAResourceId) {
  struct Case {
    const char *control;
    bool is_number;
    WORD number;
    const char *text;
    short cx, cy;
  };
  const Case cases[] = {
      {"CONTROL 128, -1, \"Static\", SS_ICON | WS_CHILD | WS_VISIBLE, 11, 17, 20, 20", true, 128, "", 20, 20},
      {"CONTROL 0x81 + 1, -1, \"Static\", SS_BITMAP, 0, 0, 7, 9", true, 130, "", 7, 9},
      {"CONTROL \"128\", -1, \"Static\", SS_ICON, 0, 0, 20, 20", false, 0, "128", 20, 20},
      {"ICON 128, -1, 11, 17, 20, 20", true, 128, "", 20, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.control);
    Script s;
    std::string error;
    ASSERT_TRUE(parse_text(std::string("1 DIALOG 0,0,10,10\nBEGIN\n") + c.control + "\nEND\n", &s, &error)) << error;
    ASSERT_EQ(s.dialogs.at(num(1)).controls.size(), 1u);
    const auto &ctl = s.dialogs.at(num(1)).controls[0];
    EXPECT_EQ(ctl.text.is_number, c.is_number);
    if (c.is_number)
      EXPECT_EQ(ctl.text.number, c.number);
    else
      EXPECT_EQ(ctl.text.text, c.text);
    EXPECT_EQ(ctl.cx, c.cx);
    EXPECT_EQ(ctl.cy, c.cy);
  }
}

TEST(ResourceScript, DialogDefaultsWithoutStyleOrFont) {
  Script s;
  std::string error;
  ASSERT_TRUE(parse_text("#include \"resource.h\"\nIDD_ABOUTBOX DIALOG 0,0,10,10\nCAPTION \"c\"\nBEGIN\nEND\n"
                         "NAMED DIALOGEX 1,2,3,4\nSTYLE WS_CHILD\nBEGIN\nEND\n",
                         &s, &error))
      << error;
  // No STYLE: WS_POPUP | WS_BORDER | WS_SYSMENU, and CAPTION adds the caption bar.
  EXPECT_EQ(s.dialogs.at(num(100)).style, 0x80C80000u);
  Name named;
  named.is_number = false;
  named.text = "NAMED";
  EXPECT_EQ(s.dialogs.at(named).style, 0x40000000u);
  EXPECT_FALSE(s.dialogs.at(named).has_font);
}

TEST(ResourceScript, ErrorsNameTheLine) {
  struct Case {
    const char *text;
    const char *message;
  };
  const Case cases[] = {
      {"1 DIALOG 0,0,1,1\nSTYLE WS_NOSUCH\nBEGIN\nEND\n", "inline.rc:2: unknown name WS_NOSUCH"},
      {"STRINGTABLE\nBEGIN\n1 \"open\nEND\n", "inline.rc:3: unterminated string"},
      {"1 MENU\nBEGIN\nEND\n", "inline.rc:1: resource type MENU is not supported"},
      {"#include \"missing.h\"\n", "inline.rc:1: cannot open include file"},
      {"STRINGTABLE\nBEGIN\n1 \"a\"\n1 \"b\"\nEND\n", "inline.rc:4: string 1 is defined twice"},
      {"5 ICON \"res\\\\none.ico\"\n", "inline.rc:1: cannot open icon file"},
      {"#ifdef X\n", "unterminated #if"},
      {"1 DIALOG 0,0,1,1\nBEGIN\nLISTBOX 1,0,0,1,1\nEND\n", "inline.rc:3: control statement LISTBOX is not supported"},
      {"1 DIALOG 0,0,1,1\nBEGIN\n", "unterminated dialog"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Script s;
    std::string error;
    EXPECT_FALSE(parse_text(c.text, &s, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

WORD word_at(const std::vector<BYTE> &b, size_t at) { return static_cast<WORD>(b[at] | (b[at + 1] << 8)); }
DWORD dword_at(const std::vector<BYTE> &b, size_t at) { return word_at(b, at) | (DWORD(word_at(b, at + 2)) << 16); }

TEST(ResourceScript, BinaryTemplatesHaveTheResourceCompilersLayout) {
  const Script *s = hostwin::rc::module_script(GetModuleHandleA(nullptr));
  ASSERT_NE(s, nullptr);

  // DLGTEMPLATEEX: version 1, signature 0xFFFF, help id, ex style, style, count, rectangle.
  std::vector<BYTE> ex = hostwin::rc::dialog_template(s->dialogs.at(num(102)));
  EXPECT_EQ(word_at(ex, 0), 1);
  EXPECT_EQ(word_at(ex, 2), 0xFFFF);
  EXPECT_EQ(dword_at(ex, 8), 0x00040000u);
  EXPECT_EQ(dword_at(ex, 12), 0x90C000C0u);
  EXPECT_EQ(word_at(ex, 16), 2);
  EXPECT_EQ(word_at(ex, 22), 240);
  EXPECT_EQ(word_at(ex, 24), 47);
  EXPECT_EQ(word_at(ex, 26), 0);  // no menu
  EXPECT_EQ(word_at(ex, 28), 0);  // the dialog class
  // Caption "Setup" then the font: 8 points, weight 0, italic 0, charset 1, "MS Sans Serif".
  size_t p = 30 + 6 * 2;
  EXPECT_EQ(word_at(ex, p), 8);
  EXPECT_EQ(word_at(ex, p + 2), 0);
  EXPECT_EQ(ex[p + 4], 0);
  EXPECT_EQ(ex[p + 5], 1);
  p += 6 + 14 * 2;
  p = (p + 3) & ~size_t(3);  // items start on a DWORD boundary
  EXPECT_EQ(dword_at(ex, p + 8), 0x50010000u);
  EXPECT_EQ(dword_at(ex, p + 20), static_cast<DWORD>(IDCANCEL));
  EXPECT_EQ(word_at(ex, p + 24), 0xFFFF);
  EXPECT_EQ(word_at(ex, p + 26), 0x0080);  // Button by ordinal

  // DLGTEMPLATE: style first; items carry a WORD id, -1 as 0xFFFF.
  std::vector<BYTE> classic = hostwin::rc::dialog_template(s->dialogs.at(num(100)));
  EXPECT_EQ(dword_at(classic, 0), 0x80C800C0u);
  EXPECT_EQ(dword_at(classic, 4), 0u);
  EXPECT_EQ(word_at(classic, 8), 4);
  size_t q = 22 + 11 * 2;  // after menu, class and "About Tiny"
  EXPECT_EQ(word_at(classic, q), 8);
  q += 2 + 14 * 2;
  q = (q + 3) & ~size_t(3);
  EXPECT_EQ(dword_at(classic, q), 0x50000003u);
  EXPECT_EQ(word_at(classic, q + 16), 0xFFFF);           // id -1
  EXPECT_EQ(word_at(classic, q + 18), 0xFFFF);           // class by ordinal...
  EXPECT_EQ(word_at(classic, q + 20), 0x0082);           // ...Static
  EXPECT_EQ(word_at(classic, q + 22), 0xFFFF);           // text by ordinal...
  EXPECT_EQ(word_at(classic, q + 24), 128);              // ...icon 128
}

TEST(ResourceScript, EveryTruncationOfAScriptParsesOrFailsCleanly) {
  const hostwin::sim::ModuleResources *res = hostwin::sim::module_resources(GetModuleHandleA(nullptr));
  ASSERT_NE(res, nullptr);
  const std::string &text = res->rc_text;
  size_t failures = 0;
  for (size_t n = 0; n < text.size(); n += 3) {
    Script s;
    std::string error;
    if (!hostwin::rc::parse(text.substr(0, n), res->rc_path, &s, &error)) {
      ++failures;
      EXPECT_NE(error.find("testdlg.rc"), std::string::npos) << error;  // every error names where
    }
  }
  EXPECT_GT(failures, 0u);
}

TEST(ResourceScript, ResourceNamesFromArguments) {
  EXPECT_TRUE(hostwin::rc::name_from_arg(MAKEINTRESOURCEA(102)) == num(102));
  EXPECT_TRUE(hostwin::rc::name_from_arg("#102") == num(102));
  Name n = hostwin::rc::name_from_arg("AboutBox");
  EXPECT_FALSE(n.is_number);
  EXPECT_EQ(n.text, "ABOUTBOX");
}

}  // namespace
