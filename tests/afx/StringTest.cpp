// Numbered texts through CString::LoadString from the framework's current resource module.
#include <afxwin.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// The module's texts as the tests' resource script writes them.
std::string Repeated(const std::string &piece, size_t n) {
  // Adds whole pieces and cuts the surplus: Digits(12) is "012345678901". The piece must not be
  // empty, or the loop would not end.
  std::string s;
  while (s.size() < n) s += piece;
  return s.substr(0, n);
}
// Seven sentences of 45 characters make 315, cut to 300, so the text ends after "over".
const std::string kLong = Repeated("The quick brown fox jumps over the lazy dog. ", 300);
std::string Digits(size_t n) { return Repeated("0123456789", n); }

class LoadStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The resource module is shared by the whole process, so it is put back even after a test that
    // sets it to null.
    m_saved = AfxGetResourceHandle();
    AfxSetResourceHandle(GetModuleHandleA(nullptr));
  }
  void TearDown() override { AfxSetResourceHandle(m_saved); }
  HINSTANCE m_saved = nullptr;
};

// Each id and text must agree with the resource script.
struct TextCase {
  const char *name;
  UINT id;
  std::string text;
};

// Keeps the long texts out of the test output.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name << " (id " << c.id << ")"; }

class LoadsWholeTextTest : public LoadStringTest, public ::testing::WithParamInterface<TextCase> {};

// The first buffer holds 255 characters: texts of that length and longer take a larger one.
TEST_P(LoadsWholeTextTest, WhateverItsLength) {
  // Old content shows that loading replaces the text and does not append.
  CString s = "previous";
  EXPECT_TRUE(s.LoadString(GetParam().id));
  EXPECT_EQ(std::string(s), GetParam().text);
  EXPECT_EQ(s.GetLength(), static_cast<int>(GetParam().text.size()));
}

INSTANTIATE_TEST_SUITE_P(Texts, LoadsWholeTextTest,
                         ::testing::Values(TextCase{"Short", 1, "Short text"}, TextCase{"Longer", 2, kLong},
                                           TextCase{"FillsTheFirstBuffer", 3, Digits(255)},
                                           TextCase{"OneLessThanTheFirstBuffer", 4, Digits(254)}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LoadStringTest, AMissingTextOrModuleEmptiesTheString) {
  ASSERT_EQ(kLong.size(), 300u);
  CString s = "previous";
  EXPECT_FALSE(s.LoadString(99));
  EXPECT_TRUE(s.IsEmpty());
  // Id 1 loads in the "Short" case, so here only the null module can make it fail.
  AfxSetResourceHandle(nullptr);
  s = "previous";
  EXPECT_FALSE(s.LoadString(1));
  EXPECT_TRUE(s.IsEmpty());
}

}  // namespace
