// The simulated registry as REGEDIT4 text: loading a scenario's registry.reg, saving a hive or key.
#include "reg_internal.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace hostwin::reg::detail;

namespace {

std::string escape(const std::string &s) {
  std::string r;
  for (char c : s) {
    if (c == '\\' || c == '"') r += '\\';
    r += c;
  }
  return r;
}

void export_key(const Key &k, std::ostringstream &out) {
  out << "[" << Registry::full_path(&k) << "]\n";
  char buf[16];
  for (const auto &v : k.values) {
    out << (v.name.empty() ? std::string("@") : "\"" + escape(v.name) + "\"") << "=";
    if (v.type == REG_SZ && !v.data.empty() && v.data.back() == 0 &&
        std::find(v.data.begin(), v.data.end() - 1, 0) == v.data.end() - 1) {
      out << "\"" << escape(std::string(v.data.begin(), v.data.end() - 1)) << "\"";
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
      DWORD d;
      std::memcpy(&d, v.data.data(), 4);
      std::snprintf(buf, sizeof buf, "%08x", d);
      out << "dword:" << buf;
    } else {
      if (v.type == REG_BINARY) out << "hex:";
      else out << "hex(" << std::hex << v.type << std::dec << "):";
      for (size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s%02x", i ? "," : "", v.data[i]);
        out << buf;
      }
    }
    out << "\n";
  }
  out << "\n";
  for (const auto &c : k.children) export_key(*c, out);
}

bool parse_quoted(const std::string &line, size_t *pos, std::string *out) {
  if (*pos >= line.size() || line[*pos] != '"') return false;
  ++*pos;
  out->clear();
  while (*pos < line.size()) {
    char c = line[(*pos)++];
    if (c == '\\' && *pos < line.size()) {
      *out += line[(*pos)++];
    } else if (c == '"') {
      return true;
    } else {
      *out += c;
    }
  }
  return false;
}

bool parse_hex_bytes(const std::string &s, std::vector<BYTE> *out) {
  out->clear();
  std::string tok;
  auto flush = [&]() -> bool {
    if (tok.empty()) return true;
    if (tok.size() > 2) return false;
    for (char c : tok)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    out->push_back(static_cast<BYTE>(std::stoul(tok, nullptr, 16)));
    tok.clear();
    return true;
  };
  for (char c : s) {
    if (c == ',') {
      if (tok.empty() || !flush()) return false;
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      tok += c;
    }
  }
  return flush();
}

}  // namespace

namespace hostwin::reg {

bool load_reg_text(const std::string &text, std::string *error) {
  std::lock_guard<std::mutex> lock(detail::reg().mu);
  Registry &r = detail::reg();
  auto fail = [&](size_t lineno, const std::string &why) {
    if (error) *error = "registry line " + std::to_string(lineno) + ": " + why;
    return false;
  };

  // Join continuation lines (a trailing backslash after hex data) first.
  std::vector<std::pair<size_t, std::string>> lines;
  {
    std::istringstream in(text);
    std::string line, pending;
    size_t lineno = 0, start = 0;
    while (std::getline(in, line)) {
      ++lineno;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (pending.empty()) start = lineno;
      std::string trimmed = line;
      while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
      bool cont;
      if (pending.empty()) {
        cont = !trimmed.empty() && trimmed.back() == '\\' && trimmed.find("=hex") != std::string::npos;
      } else {
        size_t b = trimmed.find_first_not_of(" \t");
        trimmed = b == std::string::npos ? "" : trimmed.substr(b);
        cont = !trimmed.empty() && trimmed.back() == '\\';
      }
      if (cont) {
        trimmed.pop_back();
        pending += trimmed;
        continue;
      }
      pending += trimmed;
      lines.emplace_back(start, pending);
      pending.clear();
    }
    if (!pending.empty()) lines.emplace_back(start, pending);
  }

  std::shared_ptr<Key> current;
  bool header = false;
  for (const auto &[lineno, raw] : lines) {
    std::string line = raw;
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    line = line.substr(b);
    if (line[0] == ';') continue;
    if (!header) {
      if (line == "REGEDIT4" || line == "Windows Registry Editor Version 5.00") {
        header = true;
        continue;
      }
      return fail(lineno, "expected REGEDIT4 header");
    }
    if (line[0] == '[') {
      size_t e = line.rfind(']');
      if (e == std::string::npos) return fail(lineno, "unterminated key name");
      std::string path = line.substr(1, e - 1);
      if (!path.empty() && path[0] == '-') {
        auto k = r.find_path(path.substr(1), false);
        if (k && k->parent) {
          Registry::mark_deleted(*k);
          auto &sib = k->parent->children;
          sib.erase(std::find(sib.begin(), sib.end(), k));
        }
        current = nullptr;
        continue;
      }
      current = r.find_path(path, true);
      if (!current) return fail(lineno, "unknown hive in [" + path + "]");
      continue;
    }
    if (!current) return fail(lineno, "value outside a key");
    size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
      pos = 1;
    } else if (!parse_quoted(line, &pos, &name)) {
      return fail(lineno, "bad value name");
    }
    if (pos >= line.size() || line[pos] != '=') return fail(lineno, "expected '='");
    ++pos;
    std::string data = line.substr(pos);
    hostwin::reg::Value v{name, REG_SZ, {}};
    if (data == "-") {
      auto &vals = current->values;
      vals.erase(std::remove_if(vals.begin(), vals.end(), [&](const Value &x) { return iequal(x.name, name); }),
                 vals.end());
      continue;
    } else if (!data.empty() && data[0] == '"') {
      size_t p = 0;
      std::string s;
      if (!parse_quoted(data, &p, &s)) return fail(lineno, "unterminated string");
      v.data.assign(s.begin(), s.end());
      v.data.push_back(0);
    } else if (data.rfind("dword:", 0) == 0) {
      std::string hex = data.substr(6);
      if (hex.empty() || hex.size() > 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return fail(lineno, "bad dword");
      DWORD d = static_cast<DWORD>(std::stoul(hex, nullptr, 16));
      v.type = REG_DWORD;
      v.data.resize(4);
      std::memcpy(v.data.data(), &d, 4);
    } else if (data.rfind("hex:", 0) == 0) {
      v.type = REG_BINARY;
      if (!parse_hex_bytes(data.substr(4), &v.data)) return fail(lineno, "bad hex data");
    } else if (data.rfind("hex(", 0) == 0) {
      size_t close = data.find("):");
      std::string type = close == std::string::npos ? "" : data.substr(4, close - 4);
      if (type.empty() || type.size() > 8 || type.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return fail(lineno, "bad hex(type)");
      v.type = static_cast<DWORD>(std::stoul(type, nullptr, 16));
      if (!parse_hex_bytes(data.substr(close + 2), &v.data)) return fail(lineno, "bad hex data");
    } else {
      return fail(lineno, "unknown value data");
    }
    auto *existing = find_value(*current, name.c_str());
    if (existing) *existing = v;
    else current->values.push_back(v);
  }
  if (!header) return fail(0, "empty registry file");
  return true;
}

bool load_reg_file(const std::string &path, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return load_reg_text(ss.str(), error);
}

std::string save_reg_text(const std::string &root) {
  std::lock_guard<std::mutex> lock(detail::reg().mu);
  Registry &r = detail::reg();
  std::ostringstream out;
  out << "REGEDIT4\n\n";
  if (root.empty()) {
    export_key(*r.hklm_, out);
    export_key(*r.hkcu_, out);
    export_key(*r.hku_, out);
  } else if (auto k = r.find_path(root, false)) {
    export_key(*k, out);
  }
  return out.str();
}

bool save_reg_file(const std::string &path, const std::string &root) {
  std::ofstream out(path, std::ios::binary);
  out << save_reg_text(root);
  return static_cast<bool>(out);
}

}  // namespace hostwin::reg
