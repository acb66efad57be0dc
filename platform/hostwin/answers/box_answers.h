// Message-box answers keyed by what a box shows, one rule for the host simulation and the Wine
// harness's driver of real boxes (tests/wine/msgdriver), so that one scenario is answered alike on
// both sides. Standard C++ only: no Windows header, no simulation state.
//
//   box = NAME | CAPTION | TEXT          a short name for the boxes that show this caption and text
//   answer = NAME: BUTTON                the boxes of that name are answered BUTTON
//   answer = CAPTION | TEXT: BUTTON      the same without a name
//
// The caption is compared exactly; TEXT is a pattern over the box's text as the transcript writes
// it (line ends as \r \n, tabs as \t, quotes as \"), where `*` stands for any run of characters.
// A box with one button answers itself (an answer that covers it must name that button); a box
// with a choice takes the button of the answers that cover it, and is a failure naming the box
// when none does or when two cover it with different buttons.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace box_answers {

struct Button {
  const char *name;
  int id;
};
inline const std::vector<Button> &buttons() {
  static const std::vector<Button> all = {{"IDOK", 1},    {"IDCANCEL", 2},  {"IDABORT", 3},     {"IDRETRY", 4},
                                          {"IDIGNORE", 5}, {"IDYES", 6},     {"IDNO", 7},        {"IDCLOSE", 8},
                                          {"IDHELP", 9},   {"IDTRYAGAIN", 10}, {"IDCONTINUE", 11}};
  return all;
}
inline int button_id(const std::string &name) {
  for (const Button &b : buttons())
    if (name == b.name) return b.id;
  return 0;
}
inline const char *button_name(int id) {
  for (const Button &b : buttons())
    if (id == b.id) return b.name;
  return "?";
}

inline std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A text as the transcript writes it between its quotes.
inline std::string escaped(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '"') out += "\\\"";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// `*` matches any run of characters; everything else itself.
inline bool matches(const std::string &pattern, const std::string &text) {
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// What a box shows that answers are keyed by.
struct Key {
  std::string caption;
  std::string text;  // pattern
};

struct Name {
  std::string name;
  Key key;
};

struct Answer {
  std::string name;  // empty: keyed by caption and text
  Key key;
  std::string button;
  std::string source;  // where it was written, for messages
};

// "NAME | CAPTION | TEXT" (fields trimmed): "" when good, else why not.
inline std::string parse_name(const std::string &value, Name *out) {
  size_t a = value.find('|');
  size_t b = a == std::string::npos ? a : value.find('|', a + 1);
  if (b == std::string::npos) return "expected name | caption | text";
  Name n{trim(value.substr(0, a)), {trim(value.substr(a + 1, b - a - 1)), trim(value.substr(b + 1))}};
  if (n.name.empty()) return "a box needs a name";
  if (n.name.find(':') != std::string::npos) return "a box's name has no ':'";
  if (n.key.text.empty()) return "a box needs its text (a pattern: '*' for any run of characters)";
  if (out) *out = n;
  return "";
}

// "NAME: BUTTON" or "CAPTION | TEXT: BUTTON": "" when good, else why not.
inline std::string parse_answer(const std::string &value, Answer *out) {
  size_t colon = value.rfind(':');
  if (colon == std::string::npos)
    return "an answer names its box: 'NAME: BUTTON' (a box = NAME | CAPTION | TEXT) or 'CAPTION | TEXT: BUTTON'";
  Answer a;
  a.button = trim(value.substr(colon + 1));
  if (!button_id(a.button)) return "unknown button '" + a.button + "' (IDOK, IDCANCEL, IDYES, IDNO...)";
  std::string box = trim(value.substr(0, colon));
  size_t bar = box.find('|');
  if (bar == std::string::npos) {
    if (box.empty()) return "an answer names its box before the ':'";
    a.name = box;
  } else {
    a.key = {trim(box.substr(0, bar)), trim(box.substr(bar + 1))};
    if (a.key.text.find('|') != std::string::npos) return "expected CAPTION | TEXT: BUTTON";
    if (a.key.text.empty()) return "an answer by caption and text needs the text ('*' for any)";
  }
  if (out) *out = a;
  return "";
}

// The canonical text of an answer, as parse_answer reads it back.
inline std::string answer_line(const Answer &a) {
  return (a.name.empty() ? a.key.caption + " | " + a.key.text : a.name) + ": " + a.button;
}
inline std::string name_line(const Name &n) { return n.name + " | " + n.key.caption + " | " + n.key.text; }

struct Rules {
  std::vector<Name> names;
  std::vector<Answer> answers;

  const Name *named(const std::string &name) const {
    for (const Name &n : names)
      if (n.name == name) return &n;
    return nullptr;
  }
  bool covers(const Answer &a, const std::string &caption, const std::string &text) const {
    const Key *k = &a.key;
    if (!a.name.empty()) {
      const Name *n = named(a.name);
      if (!n) return false;
      k = &n->key;
    }
    return k->caption == caption && matches(k->text, escaped(text));
  }
  // Every answer names a box that is defined: "" when so, else why not.
  std::string check() const {
    for (size_t i = 0; i < names.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (names[i].name == names[j].name) return "box '" + names[i].name + "' named twice";
    for (const Answer &a : answers)
      if (!a.name.empty() && !named(a.name)) return "answer '" + answer_line(a) + "': no box named '" + a.name + "'";
    return "";
  }
};

// The answer to a box that shows this caption, text and these buttons (ids): the button's id,
// or 0 with *why set (the box named by the caller around it).
inline int answer(const Rules &rules, const std::string &caption, const std::string &text,
                  const std::vector<int> &shown, std::string *why) {
  const Answer *chosen = nullptr;
  for (const Answer &a : rules.answers) {
    if (!rules.covers(a, caption, text)) continue;
    if (chosen && chosen->button != a.button) {
      *why = "answers '" + answer_line(*chosen) + "' and '" + answer_line(a) + "' both cover the box";
      return 0;
    }
    if (!chosen) chosen = &a;
  }
  if (!chosen) {
    if (shown.size() == 1) return shown[0];
    *why = "no answer covers the box with a choice";
    return 0;
  }
  int id = button_id(chosen->button);
  for (int b : shown)
    if (b == id) return id;
  *why = "answer '" + answer_line(*chosen) + "' names no button of the box";
  return 0;
}

}  // namespace box_answers
