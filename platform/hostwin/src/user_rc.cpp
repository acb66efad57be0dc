// Resource scripts: the host build reads the program's texts, dialogs, icons and version data from
// the same .rc file that the resource compiler turns into the Windows binary's resources.
#include "user_internal.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

namespace hostwin::rc {
namespace {

// Names the scripts may use without a local header defining them (the system headers are not read).
const std::map<std::string, long> &builtin_names() {
  static const std::map<std::string, long> names = [] {
    std::map<std::string, long> m;
#define K(x) m[#x] = (long)(x)
    K(WS_OVERLAPPED); K(WS_POPUP); K(WS_CHILD); K(WS_MINIMIZE); K(WS_VISIBLE); K(WS_DISABLED);
    K(WS_CLIPSIBLINGS); K(WS_CLIPCHILDREN); K(WS_MAXIMIZE); K(WS_CAPTION); K(WS_BORDER); K(WS_DLGFRAME);
    K(WS_VSCROLL); K(WS_HSCROLL); K(WS_SYSMENU); K(WS_THICKFRAME); K(WS_GROUP); K(WS_TABSTOP);
    K(WS_MINIMIZEBOX); K(WS_MAXIMIZEBOX); K(WS_ICONIC); K(WS_SIZEBOX); K(WS_OVERLAPPEDWINDOW);
    K(WS_POPUPWINDOW); K(WS_CHILDWINDOW);
    K(WS_EX_DLGMODALFRAME); K(WS_EX_NOPARENTNOTIFY); K(WS_EX_TOPMOST); K(WS_EX_ACCEPTFILES);
    K(WS_EX_TRANSPARENT); K(WS_EX_MDICHILD); K(WS_EX_TOOLWINDOW); K(WS_EX_WINDOWEDGE); K(WS_EX_CLIENTEDGE);
    K(WS_EX_CONTEXTHELP); K(WS_EX_RIGHT); K(WS_EX_LEFT); K(WS_EX_RTLREADING); K(WS_EX_LTRREADING);
    K(WS_EX_LEFTSCROLLBAR); K(WS_EX_RIGHTSCROLLBAR); K(WS_EX_CONTROLPARENT); K(WS_EX_STATICEDGE);
    K(WS_EX_APPWINDOW);
    K(DS_ABSALIGN); K(DS_SYSMODAL); K(DS_3DLOOK); K(DS_FIXEDSYS); K(DS_NOFAILCREATE); K(DS_LOCALEDIT);
    K(DS_SETFONT); K(DS_MODALFRAME); K(DS_NOIDLEMSG); K(DS_SETFOREGROUND); K(DS_CONTROL); K(DS_CENTER);
    K(DS_CENTERMOUSE); K(DS_CONTEXTHELP); K(DS_SHELLFONT);
    K(BS_PUSHBUTTON); K(BS_DEFPUSHBUTTON); K(BS_CHECKBOX); K(BS_AUTOCHECKBOX); K(BS_RADIOBUTTON);
    K(BS_3STATE); K(BS_AUTO3STATE); K(BS_GROUPBOX); K(BS_USERBUTTON); K(BS_AUTORADIOBUTTON);
    K(BS_OWNERDRAW); K(BS_LEFTTEXT); K(BS_ICON); K(BS_BITMAP); K(BS_FLAT);
    K(SS_LEFT); K(SS_CENTER); K(SS_RIGHT); K(SS_ICON); K(SS_BLACKRECT); K(SS_GRAYRECT); K(SS_WHITERECT);
    K(SS_BLACKFRAME); K(SS_SIMPLE); K(SS_LEFTNOWORDWRAP); K(SS_BITMAP); K(SS_ETCHEDFRAME); K(SS_NOPREFIX);
    K(SS_NOTIFY); K(SS_CENTERIMAGE); K(SS_SUNKEN);
    K(ES_LEFT); K(ES_CENTER); K(ES_RIGHT); K(ES_MULTILINE); K(ES_AUTOHSCROLL); K(ES_READONLY);
    K(PBS_SMOOTH); K(PBS_VERTICAL);
    K(IDOK); K(IDCANCEL); K(IDABORT); K(IDRETRY); K(IDIGNORE); K(IDYES); K(IDNO); K(IDCLOSE); K(IDHELP);
    K(IDC_STATIC);
#undef K
    // winver.h
    m["VS_VERSION_INFO"] = 1;
    m["VS_FFI_FILEFLAGSMASK"] = 0x3F;
    m["VS_FF_DEBUG"] = 0x01;
    m["VS_FF_PRERELEASE"] = 0x02;
    m["VS_FF_PATCHED"] = 0x04;
    m["VS_FF_PRIVATEBUILD"] = 0x08;
    m["VS_FF_INFOINFERRED"] = 0x10;
    m["VS_FF_SPECIALBUILD"] = 0x20;
    m["VOS_UNKNOWN"] = 0;
    m["VOS_DOS"] = 0x10000;
    m["VOS_NT"] = 0x40000;
    m["VOS__WINDOWS16"] = 1;
    m["VOS__WINDOWS32"] = 4;
    m["VOS_DOS_WINDOWS16"] = 0x10001;
    m["VOS_DOS_WINDOWS32"] = 0x10004;
    m["VOS_NT_WINDOWS32"] = 0x40004;
    m["VFT_UNKNOWN"] = 0;
    m["VFT_APP"] = 1;
    m["VFT_DLL"] = 2;
    m["VFT_DRV"] = 3;
    m["VFT_FONT"] = 4;
    m["VFT_VXD"] = 5;
    m["VFT_STATIC_LIB"] = 7;
    m["VFT2_UNKNOWN"] = 0;
    // winnt.h languages.
    m["LANG_NEUTRAL"] = 0x00;
    m["LANG_GERMAN"] = 0x07;
    m["LANG_ENGLISH"] = 0x09;
    m["LANG_SPANISH"] = 0x0a;
    m["LANG_FRENCH"] = 0x0c;
    m["LANG_ITALIAN"] = 0x10;
    m["LANG_JAPANESE"] = 0x11;
    m["LANG_DUTCH"] = 0x13;
    m["SUBLANG_NEUTRAL"] = 0x00;
    m["SUBLANG_DEFAULT"] = 0x01;
    m["SUBLANG_SYS_DEFAULT"] = 0x02;
    m["SUBLANG_ENGLISH_US"] = 0x01;
    m["SUBLANG_ENGLISH_UK"] = 0x02;
    m["SUBLANG_GERMAN"] = 0x01;
    m["SUBLANG_FRENCH"] = 0x01;
    return m;
  }();
  return names;
}

struct ParseError {
  std::string message;
};

bool iequals(const std::string &a, const char *b);

// ---- Preprocessing -------------------------------------------------------------------------------
struct Line {
  std::string text;
  std::string file;
  int number;
};

std::string folder_of(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string host_relative(const std::string &base_dir, std::string name) {
  for (char &c : name)
    if (c == '\\') c = '/';
  if (!name.empty() && name[0] == '/') return name;
  return base_dir + "/" + name;
}

bool read_file(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

class Preprocessor {
 public:
  explicit Preprocessor(std::map<std::string, long> *defines) : defines_(defines) {}

  void run(const std::string &text, const std::string &path, int depth, std::vector<Line> *out) {
    if (depth > 8) throw ParseError{path + ": includes nest too deeply"};
    std::string clean = strip_comments(text, path);
    std::vector<std::string> raw;
    std::string cur;
    for (char c : clean) {
      if (c == '\n') {
        raw.push_back(cur);
        cur.clear();
      } else if (c != '\r') {
        cur += c;
      }
    }
    raw.push_back(cur);
    // Conditional state: each level is (taking this branch, some branch already taken, parent active).
    struct Level {
      bool active, taken, parent;
    };
    std::vector<Level> levels;
    auto active = [&] { return levels.empty() || levels.back().active; };
    for (size_t i = 0; i < raw.size(); ++i) {
      int number = static_cast<int>(i) + 1;
      std::string line = raw[i];
      while (!line.empty() && line.back() == '\\' && i + 1 < raw.size()) {
        line.pop_back();
        line += raw[++i];
      }
      size_t p = line.find_first_not_of(" \t");
      if (p == std::string::npos || line[p] != '#') {
        if (active()) out->push_back({line, path, number});
        continue;
      }
      std::string where = path + ":" + std::to_string(number);
      std::string rest = line.substr(p + 1);
      size_t q = rest.find_first_not_of(" \t");
      rest = q == std::string::npos ? "" : rest.substr(q);
      size_t e = 0;
      while (e < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[e])) || rest[e] == '_')) ++e;
      std::string directive = rest.substr(0, e);
      std::string arg = trim(rest.substr(e));
      if (directive == "ifdef" || directive == "ifndef") {
        bool def = defines_->count(arg) || builtin_names().count(arg);
        bool take = directive == "ifdef" ? def : !def;
        levels.push_back({active() && take, take, active()});
      } else if (directive == "if") {
        bool take = active() && eval_condition(arg, where) != 0;
        levels.push_back({take, take, active()});
      } else if (directive == "elif") {
        if (levels.empty()) throw ParseError{where + ": #elif without #if"};
        Level &l = levels.back();
        bool take = l.parent && !l.taken && eval_condition(arg, where) != 0;
        l.active = take;
        l.taken = l.taken || take;
      } else if (directive == "else") {
        if (levels.empty()) throw ParseError{where + ": #else without #if"};
        Level &l = levels.back();
        l.active = l.parent && !l.taken;
        l.taken = true;
      } else if (directive == "endif") {
        if (levels.empty()) throw ParseError{where + ": #endif without #if"};
        levels.pop_back();
      } else if (!active()) {
        continue;
      } else if (directive == "include") {
        if (!arg.empty() && arg[0] == '<') continue;  // system headers: their names are built in
        if (arg.size() < 2 || arg[0] != '"' || arg.back() != '"')
          throw ParseError{where + ": bad #include"};
        std::string name = arg.substr(1, arg.size() - 2);
        std::string file = host_relative(folder_of(path), name);
        std::string contents;
        if (!read_file(file, &contents)) {
          // The system's resource headers, which scripts also include with quotes.
          static const char *const system_headers[] = {"windows.h", "winres.h", "winresrc.h", "afxres.h",
                                                       "commctrl.h", "winver.h", "winuser.h", "dlgs.h"};
          bool system = false;
          for (const char *h : system_headers) system = system || iequals(name, h);
          if (system) continue;
          throw ParseError{where + ": cannot open include file " + file};
        }
        run(contents, file, depth + 1, out);
      } else if (directive == "define") {
        size_t n = 0;
        while (n < arg.size() && (std::isalnum(static_cast<unsigned char>(arg[n])) || arg[n] == '_')) ++n;
        std::string name = arg.substr(0, n);
        if (name.empty()) throw ParseError{where + ": bad #define"};
        if (n < arg.size() && arg[n] == '(') continue;  // macros with arguments mean nothing to resources
        std::string value = trim(arg.substr(n));
        long v = 1;
        if (!value.empty()) {
          if (!try_eval(value, &v)) continue;  // a non-numeric definition (a string) is not a name we use
        }
        (*defines_)[name] = v;
      } else if (directive == "undef") {
        defines_->erase(arg);
      } else if (directive == "pragma" || directive == "line") {
        continue;
      } else if (directive == "error") {
        throw ParseError{where + ": #error " + arg};
      } else {
        throw ParseError{where + ": unknown directive #" + directive};
      }
    }
    if (!levels.empty()) throw ParseError{path + ": unterminated #if"};
  }

 private:
  static std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
  }

  static std::string strip_comments(const std::string &text, const std::string &path) {
    std::string out;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (in_string) {
        out += c;
        if (c == '\\' && i + 1 < text.size()) {
          out += text[++i];
        } else if (c == '"') {
          in_string = false;
        } else if (c == '\n') {
          in_string = false;
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
        out += c;
      } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
        while (i < text.size() && text[i] != '\n') ++i;
        out += '\n';
      } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
        size_t end = text.find("*/", i + 2);
        if (end == std::string::npos) throw ParseError{path + ": unterminated comment"};
        for (size_t k = i; k < end; ++k)
          if (text[k] == '\n') out += '\n';
        out += ' ';
        i = end + 1;
      } else {
        out += c;
      }
    }
    return out;
  }

  // #if expressions: defined(X), numbers, names, ! && || == != < > <= >= and arithmetic.
  long eval_condition(const std::string &expr, const std::string &where) {
    long v = 0;
    if (!try_eval(expr, &v)) throw ParseError{where + ": cannot evaluate #if " + expr};
    return v;
  }

  bool try_eval(const std::string &expr, long *out) {
    pos_ = 0;
    src_ = expr;
    ok_ = true;
    long v = cond_or();
    skip();
    if (!ok_ || pos_ != src_.size()) return false;
    *out = v;
    return true;
  }
  void skip() {
    while (pos_ < src_.size() && std::isspace(static_cast<unsigned char>(src_[pos_]))) ++pos_;
  }
  bool eat(const char *op) {
    skip();
    size_t n = std::strlen(op);
    if (src_.compare(pos_, n, op) == 0) {
      // Do not split "||" into "|" or "&&" into "&", nor "<=" into "<".
      if (n == 1 && pos_ + 1 < src_.size() &&
          ((op[0] == '|' && src_[pos_ + 1] == '|') || (op[0] == '&' && src_[pos_ + 1] == '&') ||
           ((op[0] == '<' || op[0] == '>' || op[0] == '!' || op[0] == '=') && src_[pos_ + 1] == '=')))
        return false;
      pos_ += n;
      return true;
    }
    return false;
  }
  long cond_or() {
    long v = cond_and();
    while (eat("||")) v = (cond_and() != 0) | (v != 0);
    return v;
  }
  long cond_and() {
    long v = compare();
    while (eat("&&")) {
      long r = compare();
      v = (v != 0) && (r != 0);
    }
    return v;
  }
  long compare() {
    long v = bit_or();
    for (;;) {
      if (eat("==")) v = v == bit_or();
      else if (eat("!=")) v = v != bit_or();
      else if (eat("<=")) v = v <= bit_or();
      else if (eat(">=")) v = v >= bit_or();
      else if (eat("<")) v = v < bit_or();
      else if (eat(">")) v = v > bit_or();
      else return v;
    }
  }
  long bit_or() {
    long v = bit_and();
    while (eat("|")) v |= bit_and();
    return v;
  }
  long bit_and() {
    long v = sum();
    while (eat("&")) v &= sum();
    return v;
  }
  long sum() {
    long v = unary();
    for (;;) {
      if (eat("+")) v += unary();
      else if (eat("-")) v -= unary();
      else return v;
    }
  }
  long unary() {
    if (eat("!")) return !unary();
    if (eat("-")) return -unary();
    if (eat("~")) return ~unary();
    if (eat("(")) {
      long v = cond_or();
      if (!eat(")")) ok_ = false;
      return v;
    }
    skip();
    if (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) {
      size_t end = pos_;
      long v = std::strtol(src_.c_str() + pos_, nullptr, 0);
      if (src_.compare(pos_, 2, "0x") == 0 || src_.compare(pos_, 2, "0X") == 0) {
        v = static_cast<long>(std::strtoul(src_.c_str() + pos_ + 2, nullptr, 16));
        end += 2;
        while (end < src_.size() && std::isxdigit(static_cast<unsigned char>(src_[end]))) ++end;
      } else {
        while (end < src_.size() && std::isdigit(static_cast<unsigned char>(src_[end]))) ++end;
      }
      while (end < src_.size() && (src_[end] == 'L' || src_[end] == 'l' || src_[end] == 'U' || src_[end] == 'u'))
        ++end;
      pos_ = end;
      return v;
    }
    size_t end = pos_;
    while (end < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[end])) || src_[end] == '_')) ++end;
    if (end == pos_) {
      ok_ = false;
      return 0;
    }
    std::string name = src_.substr(pos_, end - pos_);
    pos_ = end;
    if (name == "defined") {
      bool paren = eat("(");
      skip();
      size_t e2 = pos_;
      while (e2 < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[e2])) || src_[e2] == '_')) ++e2;
      std::string what = src_.substr(pos_, e2 - pos_);
      pos_ = e2;
      if (paren && !eat(")")) ok_ = false;
      return defines_->count(what) || builtin_names().count(what) ? 1 : 0;
    }
    auto it = defines_->find(name);
    if (it != defines_->end()) return it->second;
    auto b = builtin_names().find(name);
    if (b != builtin_names().end()) return b->second;
    ok_ = false;  // an unknown name: not a numeric definition
    return 0;
  }

  std::map<std::string, long> *defines_;
  std::string src_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// ---- Tokens --------------------------------------------------------------------------------------
enum class Tok { Number, String, Ident, Punct, End };
struct Token {
  Tok kind;
  std::string text;  // identifier (as written), punctuation, decoded string
  long value = 0;
  std::string where;
};

std::vector<Token> tokenize(const std::vector<Line> &lines) {
  std::vector<Token> out;
  for (const Line &l : lines) {
    const std::string &s = l.text;
    std::string where = l.file + ":" + std::to_string(l.number);
    size_t i = 0;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (std::isspace(c)) {
        ++i;
        continue;
      }
      if (c == '"' || ((c == 'L' || c == 'l') && i + 1 < s.size() && s[i + 1] == '"')) {
        if (c != '"') ++i;
        ++i;
        std::string text;
        bool closed = false;
        while (i < s.size()) {
          char d = s[i];
          if (d == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {  // "" is a quote character
              text += '"';
              i += 2;
              continue;
            }
            ++i;
            closed = true;
            break;
          }
          if (d == '\\' && i + 1 < s.size()) {
            char e = s[i + 1];
            i += 2;
            switch (e) {
              case 'n': text += '\n'; break;
              case 't': text += '\t'; break;
              case 'r': text += '\r'; break;
              case 'a': text += '\a'; break;
              case '\\': text += '\\'; break;
              case '"': text += '"'; break;
              case 'x': {
                int v = 0, n = 0;
                while (n < 2 && i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
                  char h = s[i++];
                  v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
                  ++n;
                }
                text += static_cast<char>(v);
                break;
              }
              default:
                if (e >= '0' && e <= '7') {
                  int v = e - '0', n = 1;
                  while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') {
                    v = v * 8 + (s[i++] - '0');
                    ++n;
                  }
                  text += static_cast<char>(v);
                } else {
                  text += '\\';
                  text += e;
                }
            }
            continue;
          }
          text += d;
          ++i;
        }
        if (!closed) throw ParseError{where + ": unterminated string"};
        out.push_back({Tok::String, text, 0, where});
        continue;
      }
      if (std::isdigit(c)) {
        size_t end = i;
        long v;
        if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
          end += 2;
          while (end < s.size() && std::isxdigit(static_cast<unsigned char>(s[end]))) ++end;
          v = static_cast<long>(std::strtoul(s.substr(i + 2, end - i - 2).c_str(), nullptr, 16));
        } else {
          while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
          v = std::strtol(s.substr(i, end - i).c_str(), nullptr, 10);
        }
        while (end < s.size() && (s[end] == 'L' || s[end] == 'l' || s[end] == 'U' || s[end] == 'u')) ++end;
        if (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_'))
          throw ParseError{where + ": bad number " + s.substr(i, end - i + 1)};
        out.push_back({Tok::Number, s.substr(i, end - i), v, where});
        i = end;
        continue;
      }
      if (std::isalpha(c) || c == '_') {
        size_t end = i;
        while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_')) ++end;
        out.push_back({Tok::Ident, s.substr(i, end - i), 0, where});
        i = end;
        continue;
      }
      if (std::strchr(",|&()+-~{}*/", c)) {
        out.push_back({Tok::Punct, std::string(1, static_cast<char>(c)), 0, where});
        ++i;
        continue;
      }
      throw ParseError{where + ": unexpected character '" + std::string(1, static_cast<char>(c)) + "'"};
    }
  }
  out.push_back({Tok::End, "", 0, lines.empty() ? std::string("end") : lines.back().file + ": end"});
  return out;
}

bool iequals(const std::string &a, const char *b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const char *const kMemoryOptions[] = {"PRELOAD", "LOADONCALL", "FIXED", "MOVEABLE", "DISCARDABLE",
                                      "PURE", "IMPURE", "SHARED", "NONSHARED"};

// ---- Statements ----------------------------------------------------------------------------------
class Parser {
 public:
  Parser(std::vector<Token> tokens, Script *script, std::string rc_dir)
      : t_(std::move(tokens)), s_(script), rc_dir_(std::move(rc_dir)) {}

  void run() {
    while (peek().kind != Tok::End) statement();
  }

 private:
  const Token &peek(size_t ahead = 0) const { return t_[std::min(p_ + ahead, t_.size() - 1)]; }
  const Token &next() {
    const Token &t = t_[p_];
    if (p_ + 1 < t_.size()) ++p_;
    return t;
  }
  [[noreturn]] void fail(const std::string &msg) const { throw ParseError{peek().where + ": " + msg}; }
  bool is_punct(const char *p) const { return peek().kind == Tok::Punct && peek().text == p; }
  bool is_word(const char *w) const { return peek().kind == Tok::Ident && iequals(peek().text, w); }
  void expect_punct(const char *p) {
    if (!is_punct(p)) fail(std::string("expected '") + p + "'");
    next();
  }
  bool accept_punct(const char *p) {
    if (!is_punct(p)) return false;
    next();
    return true;
  }
  bool at_begin() const { return is_word("BEGIN") || is_punct("{"); }
  bool at_end() const { return is_word("END") || is_punct("}"); }
  void expect_begin() {
    if (!at_begin()) fail("expected BEGIN");
    next();
  }
  void expect_end() {
    if (!at_end()) fail("expected END");
    next();
  }
  void skip_memory_options() {
    for (;;) {
      bool any = false;
      for (const char *o : kMemoryOptions)
        if (is_word(o)) {
          next();
          any = true;
        }
      if (!any) return;
    }
  }
  std::string expect_string() {
    if (peek().kind != Tok::String) fail("expected a string");
    return next().text;
  }

  long lookup(const Token &t) const {
    auto it = s_->defines.find(t.text);
    if (it != s_->defines.end()) return it->second;
    auto b = builtin_names().find(t.text);
    if (b != builtin_names().end()) return b->second;
    throw ParseError{t.where + ": unknown name " + t.text};
  }

  // Numeric expressions: | & + - unary - ~ and parentheses.
  long expr() {
    long v = e_and();
    while (accept_punct("|")) v |= e_and();
    return v;
  }
  long e_and() {
    long v = e_sum();
    while (accept_punct("&")) v &= e_sum();
    return v;
  }
  long e_sum() {
    long v = e_unary();
    for (;;) {
      if (accept_punct("+")) v += e_unary();
      else if (accept_punct("-")) v -= e_unary();
      else return v;
    }
  }
  long e_unary() {
    if (accept_punct("-")) return -e_unary();
    if (accept_punct("~")) return ~e_unary();
    if (is_word("NOT")) {
      next();
      return ~e_unary();
    }
    if (accept_punct("(")) {
      long v = expr();
      expect_punct(")");
      return v;
    }
    if (peek().kind == Tok::Number) return next().value;
    if (peek().kind == Tok::Ident) return lookup(next());
    fail("expected a number");
  }
  // Styles: "A | B | NOT C" starting from the statement's default bits; NOT clears bits.
  DWORD style(DWORD base) {
    DWORD v = base;
    for (;;) {
      if (is_word("NOT")) {
        next();
        v &= ~static_cast<DWORD>(e_sum());
      } else {
        v |= static_cast<DWORD>(e_sum());
      }
      if (!accept_punct("|")) return v;
    }
  }
  short coord() { return static_cast<short>(expr()); }

  Name name_token() {
    Name n;
    const Token &t = peek();
    if (t.kind == Tok::Number || t.kind == Tok::Punct) {
      n.number = static_cast<WORD>(expr());
    } else if (t.kind == Tok::Ident) {
      auto it = s_->defines.find(t.text);
      auto b = builtin_names().find(t.text);
      if (it != s_->defines.end() || b != builtin_names().end()) {
        n.number = static_cast<WORD>(expr());
      } else {
        n.is_number = false;
        n.text = upper(next().text);
      }
    } else if (t.kind == Tok::String) {
      n.is_number = false;
      n.text = upper(next().text);
    } else {
      fail("expected a resource name");
    }
    return n;
  }

  void statement() {
    if (is_word("LANGUAGE")) {
      next();
      language_ = language_pair();
      return;
    }
    if (is_word("STRINGTABLE")) {
      next();
      string_table();
      return;
    }
    Name name = name_token();
    if (peek().kind != Tok::Ident && peek().kind != Tok::Number && peek().kind != Tok::String)
      fail("expected a resource type");
    Token type = next();
    if (type.kind == Tok::Ident && iequals(type.text, "DIALOG")) {
      dialog(name, false);
    } else if (type.kind == Tok::Ident && iequals(type.text, "DIALOGEX")) {
      dialog(name, true);
    } else if (type.kind == Tok::Ident && iequals(type.text, "ICON")) {
      skip_memory_options();
      Icon icon;
      icon.name = name;
      icon.language = language_;
      icon.file = host_relative(rc_dir_, expect_string());
      std::ifstream probe(icon.file, std::ios::binary);
      if (!probe) throw ParseError{type.where + ": cannot open icon file " + icon.file};
      s_->icons.push_back(icon);
    } else if (type.kind == Tok::Ident && iequals(type.text, "VERSIONINFO")) {
      version();
    } else if (type.kind == Tok::Ident && (iequals(type.text, "TEXTINCLUDE") || iequals(type.text, "DESIGNINFO"))) {
      skip_memory_options();
      skip_block();
    } else {
      throw ParseError{type.where + ": resource type " + type.text + " is not supported by the host build"};
    }
  }

  WORD language_pair() {
    long lang = expr();
    expect_punct(",");
    long sub = expr();
    return static_cast<WORD>((sub << 10) | lang);
  }

  void skip_block() {
    expect_begin();
    int depth = 1;
    while (depth > 0) {
      if (peek().kind == Tok::End) fail("unterminated block");
      if (at_begin()) ++depth;
      else if (at_end()) --depth;
      next();
    }
  }

  // Options between a resource's header and its BEGIN.
  bool common_option(WORD *language) {
    if (is_word("LANGUAGE")) {
      next();
      *language = language_pair();
      return true;
    }
    if (is_word("CHARACTERISTICS") || is_word("VERSION")) {
      next();
      expr();
      return true;
    }
    return false;
  }

  void string_table() {
    skip_memory_options();
    WORD language = language_;
    while (common_option(&language)) {
    }
    expect_begin();
    while (!at_end()) {
      if (peek().kind == Tok::End) fail("unterminated STRINGTABLE");
      std::string where = peek().where;
      UINT id = static_cast<UINT>(static_cast<WORD>(expr()));
      accept_punct(",");
      std::string text = expect_string();
      if (s_->strings.count(id)) throw ParseError{where + ": string " + std::to_string(id) + " is defined twice"};
      s_->strings[id] = text;
      s_->string_languages[id] = language;
    }
    next();
  }

  void dialog(const Name &name, bool extended) {
    std::string where = t_[p_ > 1 ? p_ - 2 : 0].where;  // the line of the dialog's name
    skip_memory_options();
    Dialog d;
    d.extended = extended;
    d.language = language_;
    d.x = coord();
    expect_punct(",");
    d.y = coord();
    expect_punct(",");
    d.cx = coord();
    expect_punct(",");
    d.cy = coord();
    if (extended && accept_punct(",")) d.help_id = static_cast<DWORD>(expr());
    bool has_style = false, has_caption = false;
    DWORD explicit_style = 0;
    for (;;) {
      if (common_option(&d.language)) continue;
      if (is_word("STYLE")) {
        next();
        explicit_style = style(0);
        has_style = true;
      } else if (is_word("EXSTYLE")) {
        next();
        d.ex_style = style(0);
      } else if (is_word("CAPTION")) {
        next();
        d.caption = expect_string();
        has_caption = true;
      } else if (is_word("FONT")) {
        next();
        d.has_font = true;
        d.point_size = static_cast<WORD>(expr());
        expect_punct(",");
        d.face = expect_string();
        if (extended) {
          if (accept_punct(",")) d.weight = static_cast<WORD>(expr());
          if (accept_punct(",")) d.italic = static_cast<BYTE>(expr());
          if (accept_punct(",")) d.charset = static_cast<BYTE>(expr());
        }
      } else if (is_word("MENU")) {
        next();
        d.has_menu = true;
        d.menu = name_token();
      } else if (is_word("CLASS")) {
        next();
        d.has_class = true;
        d.klass = name_token();
      } else {
        break;
      }
    }
    // The resource compiler's rules: STYLE replaces the default, CAPTION adds a caption bar and
    // FONT adds DS_SETFONT (the template carries font data only with that bit).
    d.style = has_style ? explicit_style : (WS_POPUP | WS_BORDER | WS_SYSMENU);
    if (has_caption) d.style |= WS_CAPTION;
    if (d.has_font) d.style |= DS_SETFONT;
    expect_begin();
    while (!at_end()) {
      if (peek().kind == Tok::End) fail("unterminated dialog");
      d.controls.push_back(control(extended));
    }
    next();
    if (s_->dialogs.count(name)) throw ParseError{where + ": dialog defined twice"};
    s_->dialogs[name] = d;
  }

  Name control_text() {
    Name n;
    if (peek().kind == Tok::String) {
      n.is_number = false;
      n.text = next().text;  // control texts keep their case
    } else {
      n.number = static_cast<WORD>(expr());
    }
    return n;
  }

  static Name class_atom(WORD atom) {
    Name n;
    n.number = atom;
    return n;
  }

  void control_tail(Control *c, bool with_size) {
    c->x = coord();
    expect_punct(",");
    c->y = coord();
    if (with_size) {
      expect_punct(",");
      c->cx = coord();
      expect_punct(",");
      c->cy = coord();
    }
  }

  Control control(bool extended) {
    if (peek().kind != Tok::Ident) fail("expected a control statement");
    Token kw = next();
    Control c;
    const DWORD child = WS_CHILD | WS_VISIBLE;
    struct Kind {
      const char *word;
      WORD atom;
      DWORD style;
    };
    static const Kind kinds[] = {
        {"PUSHBUTTON", 0x80, BS_PUSHBUTTON | WS_TABSTOP},
        {"DEFPUSHBUTTON", 0x80, BS_DEFPUSHBUTTON | WS_TABSTOP},
        {"CHECKBOX", 0x80, BS_CHECKBOX | WS_TABSTOP},
        {"AUTOCHECKBOX", 0x80, BS_AUTOCHECKBOX | WS_TABSTOP},
        {"RADIOBUTTON", 0x80, BS_RADIOBUTTON},
        {"AUTORADIOBUTTON", 0x80, BS_AUTORADIOBUTTON},
        {"GROUPBOX", 0x80, BS_GROUPBOX},
        {"LTEXT", 0x82, SS_LEFT | WS_GROUP},
        {"CTEXT", 0x82, SS_CENTER | WS_GROUP},
        {"RTEXT", 0x82, SS_RIGHT | WS_GROUP},
    };
    if (iequals(kw.text, "CONTROL")) {
      c.text = control_text();
      expect_punct(",");
      c.id = static_cast<int>(expr());
      expect_punct(",");
      if (peek().kind == Tok::String) {
        std::string k = next().text;
        static const std::pair<const char *, WORD> atoms[] = {{"BUTTON", 0x80}, {"EDIT", 0x81},
                                                              {"STATIC", 0x82}, {"LISTBOX", 0x83},
                                                              {"SCROLLBAR", 0x84}, {"COMBOBOX", 0x85}};
        c.klass.is_number = false;
        c.klass.text = k;
        for (auto &a : atoms)
          if (iequals(k, a.first)) c.klass = class_atom(a.second);
      } else if (peek().kind == Tok::Ident) {
        std::string k = next().text;
        static const std::pair<const char *, WORD> atoms[] = {{"BUTTON", 0x80}, {"EDIT", 0x81},
                                                              {"STATIC", 0x82}, {"LISTBOX", 0x83},
                                                              {"SCROLLBAR", 0x84}, {"COMBOBOX", 0x85}};
        bool found = false;
        for (auto &a : atoms)
          if (iequals(k, a.first)) {
            c.klass = class_atom(a.second);
            found = true;
          }
        if (!found) fail("unknown control class " + k);
      } else {
        fail("expected a control class");
      }
      expect_punct(",");
      c.style = style(child);
      expect_punct(",");
      control_tail(&c, true);
    } else if (iequals(kw.text, "EDITTEXT")) {
      c.klass = class_atom(0x81);
      c.text.is_number = false;
      c.id = static_cast<int>(expr());
      expect_punct(",");
      control_tail(&c, true);
      c.style = child | ES_LEFT | WS_BORDER | WS_TABSTOP;
      if (accept_punct(",")) c.style = style(c.style);
    } else if (iequals(kw.text, "ICON")) {
      c.klass = class_atom(0x82);
      c.text = control_text();
      expect_punct(",");
      c.id = static_cast<int>(expr());
      expect_punct(",");
      control_tail(&c, false);
      c.style = child | SS_ICON;
      if (accept_punct(",")) {
        c.cx = coord();
        expect_punct(",");
        c.cy = coord();
        if (accept_punct(",")) c.style = style(c.style);
      }
    } else {
      const Kind *kind = nullptr;
      for (const Kind &k : kinds)
        if (iequals(kw.text, k.word)) kind = &k;
      if (!kind) throw ParseError{kw.where + ": control statement " + kw.text + " is not supported by the host build"};
      c.klass = class_atom(kind->atom);
      c.text = control_text();
      expect_punct(",");
      c.id = static_cast<int>(expr());
      expect_punct(",");
      control_tail(&c, true);
      c.style = child | kind->style;
      if (accept_punct(",")) c.style = style(c.style);
    }
    if (accept_punct(",")) c.ex_style = style(0);
    if (extended && accept_punct(",")) c.help_id = static_cast<DWORD>(expr());
    return c;
  }

  void version_numbers(WORD out[4]) {
    for (int i = 0; i < 4; ++i) {
      out[i] = static_cast<WORD>(expr());
      if (i < 3 && !accept_punct(",")) return;
    }
  }

  void version() {
    Version &v = s_->version;
    if (v.present) fail("a second VERSIONINFO");
    v.present = true;
    for (;;) {
      if (is_word("FILEVERSION")) {
        next();
        version_numbers(v.file_version);
      } else if (is_word("PRODUCTVERSION")) {
        next();
        version_numbers(v.product_version);
      } else if (is_word("FILEFLAGSMASK")) {
        next();
        v.flags_mask = static_cast<DWORD>(expr());
      } else if (is_word("FILEFLAGS")) {
        next();
        v.flags = static_cast<DWORD>(expr());
      } else if (is_word("FILEOS")) {
        next();
        v.os = static_cast<DWORD>(expr());
      } else if (is_word("FILETYPE")) {
        next();
        v.type = static_cast<DWORD>(expr());
      } else if (is_word("FILESUBTYPE")) {
        next();
        v.subtype = static_cast<DWORD>(expr());
      } else {
        break;
      }
    }
    expect_begin();
    while (!at_end()) v.blocks.push_back(version_block());
    next();
  }

  VersionBlock version_block() {
    if (!is_word("BLOCK")) fail("expected BLOCK");
    next();
    VersionBlock b;
    b.name = expect_string();
    expect_begin();
    while (!at_end()) {
      if (peek().kind == Tok::End) fail("unterminated BLOCK");
      if (is_word("BLOCK")) {
        b.blocks.push_back(version_block());
        continue;
      }
      if (!is_word("VALUE")) fail("expected VALUE or BLOCK");
      next();
      std::string key = expect_string();
      if (!accept_punct(",")) {
        b.strings.emplace_back(key, "");
        continue;
      }
      if (peek().kind == Tok::String) {
        std::string text = next().text;
        size_t nul = text.find('\0');
        if (nul != std::string::npos) text.resize(nul);  // "\0" terminators written into the script
        b.strings.emplace_back(key, text);
      } else {
        std::vector<DWORD> nums;
        nums.push_back(static_cast<DWORD>(expr()));
        while (accept_punct(",")) nums.push_back(static_cast<DWORD>(expr()));
        b.numbers.emplace_back(key, nums);
      }
    }
    next();
    return b;
  }

  std::vector<Token> t_;
  size_t p_ = 0;
  Script *s_;
  std::string rc_dir_;
  WORD language_ = 0;
};

// ---- Binary templates ----------------------------------------------------------------------------
struct Writer {
  std::vector<BYTE> bytes;
  void word(WORD w) {
    bytes.push_back(static_cast<BYTE>(w & 0xFF));
    bytes.push_back(static_cast<BYTE>(w >> 8));
  }
  void dword(DWORD d) {
    word(static_cast<WORD>(d & 0xFFFF));
    word(static_cast<WORD>(d >> 16));
  }
  void byte(BYTE b) { bytes.push_back(b); }
  void text(const std::string &s) {
    for (char16_t c : hostwin::user::detail::widen(s)) word(static_cast<WORD>(c));
    word(0);
  }
  void name(const Name &n) {
    if (n.is_number) {
      word(0xFFFF);
      word(n.number);
    } else {
      text(n.text);
    }
  }
  void align4() {
    while (bytes.size() % 4) bytes.push_back(0);
  }
};

}  // namespace

Name name_from_arg(LPCSTR arg) {
  Name n;
  if (IS_INTRESOURCE(arg)) {
    n.number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(arg));
    return n;
  }
  std::string s = arg;
  if (s.size() > 1 && s[0] == '#') {
    n.number = static_cast<WORD>(std::strtoul(s.c_str() + 1, nullptr, 10));
    return n;
  }
  n.is_number = false;
  n.text = upper(s);
  return n;
}

bool Version::string(const std::string &table, const std::string &key, std::string *out) const {
  for (const VersionBlock &b : blocks) {
    if (b.name != "StringFileInfo") continue;
    for (const VersionBlock &t : b.blocks) {
      if (!iequals(t.name, table.c_str())) continue;
      for (const auto &kv : t.strings)
        if (kv.first == key) {
          *out = kv.second;
          return true;
        }
    }
  }
  return false;
}

bool parse(const std::string &text, const std::string &rc_path, Script *out, std::string *error) {
  Script script;
  try {
    std::vector<Line> lines;
    Preprocessor pre(&script.defines);
    pre.run(text, rc_path, 0, &lines);
    Parser parser(tokenize(lines), &script, folder_of(rc_path));
    parser.run();
  } catch (const ParseError &e) {
    if (error) *error = e.message;
    return false;
  }
  *out = std::move(script);
  return true;
}

const Script *module_script(HMODULE module) {
  const sim::ModuleResources *res = sim::module_resources(module);
  if (!res) return nullptr;
  // Keyed by the registration record, which lives as long as its module.
  static std::map<const sim::ModuleResources *, std::pair<std::string, std::unique_ptr<Script>>> cache;
  auto &slot = cache[res];
  if (!slot.second || slot.first != res->rc_text) {
    auto script = std::make_unique<Script>();
    std::string error;
    if (!parse(res->rc_text, res->rc_path, script.get(), &error))
      sim::unsupported("resource script", error);
    slot.first = res->rc_text;
    slot.second = std::move(script);
  }
  return slot.second.get();
}

std::vector<BYTE> dialog_template(const Dialog &d) {
  Writer w;
  if (d.extended) {
    w.word(1);
    w.word(0xFFFF);
    w.dword(d.help_id);
    w.dword(d.ex_style);
    w.dword(d.style);
  } else {
    w.dword(d.style);
    w.dword(d.ex_style);
  }
  w.word(static_cast<WORD>(d.controls.size()));
  w.word(static_cast<WORD>(d.x));
  w.word(static_cast<WORD>(d.y));
  w.word(static_cast<WORD>(d.cx));
  w.word(static_cast<WORD>(d.cy));
  if (d.has_menu) w.name(d.menu);
  else w.word(0);
  if (d.has_class) w.name(d.klass);
  else w.word(0);
  w.text(d.caption);
  if (d.style & DS_SETFONT) {
    w.word(d.point_size);
    if (d.extended) {
      w.word(d.weight);
      w.byte(d.italic);
      w.byte(d.charset);
    }
    w.text(d.face);
  }
  for (const Control &c : d.controls) {
    w.align4();
    if (d.extended) {
      w.dword(c.help_id);
      w.dword(c.ex_style);
      w.dword(c.style);
    } else {
      w.dword(c.style);
      w.dword(c.ex_style);
    }
    w.word(static_cast<WORD>(c.x));
    w.word(static_cast<WORD>(c.y));
    w.word(static_cast<WORD>(c.cx));
    w.word(static_cast<WORD>(c.cy));
    if (d.extended) w.dword(static_cast<DWORD>(c.id));
    else w.word(static_cast<WORD>(c.id));
    w.name(c.klass);
    w.name(c.text);
    w.word(0);  // no creation data
  }
  return w.bytes;
}

}  // namespace hostwin::rc
