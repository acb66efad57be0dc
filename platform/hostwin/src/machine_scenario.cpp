// Loading a scenario: the machine tree copied to a fresh work folder, the registry, the settings.
#include "machine_internal.h"
#include "scenario_settings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

// The window manager resets with the machine when it is part of the library.
namespace hostwin::user {
void reset() __attribute__((weak));
}

namespace hostwin::machine {
namespace {

const char *const kMarker = ".hostwin-work";

std::string read_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A base scenario's file is named by its path in messages, the scenario's own by its name.
std::string file_label(const fs::path &scenario, bool base, const char *name) {
  return base ? (scenario / name).string() : name;
}

bool read_settings(const fs::path &scenario, bool base, std::vector<scenario::Setting> *out, std::string *error) {
  if (!fs::exists(scenario / "settings.ini")) return true;  // every setting has a default
  if (!scenario::parse_settings(read_text(scenario / "settings.ini"), out, error)) {
    *error = file_label(scenario, base, "settings.ini") + error->substr(std::string("settings.ini").size());
    return false;
  }
  for (scenario::Setting &s : *out) s.file = file_label(scenario, base, "settings.ini");
  return true;
}

std::string setting_error(const scenario::Setting &s, const std::string &why) {
  return s.file + " line " + std::to_string(s.line) + ": " + s.key + ": " + why;
}

// A scenario may name a base scenario (`base = PATH`, relative to its own folder): its machine is
// the base's with the files of `remove` taken away and its own machine/ copied over, its registry
// the base's and then its own, and every key it sets replaces all of the base's values of that key.
// A base has no base of its own, and only a scenario with a base removes files.
bool merge_base(const fs::path &scenario, std::vector<scenario::Setting> *settings, fs::path *base,
                std::string *error) {
  const scenario::Setting *named = nullptr;
  for (const scenario::Setting &s : *settings)
    if (s.key == "base") named = &s;
  if (!named) {
    for (const scenario::Setting &s : *settings)
      if (s.key == "remove") {
        *error = setting_error(s, "only a scenario with a base removes files");
        return false;
      }
    return true;
  }
  std::error_code ec;
  *base = fs::weakly_canonical(scenario / named->value, ec);
  if (ec || !fs::is_directory(*base / "machine", ec)) {
    *error = setting_error(*named, "not a scenario (no machine/ folder): " + named->value);
    return false;
  }
  std::vector<scenario::Setting> from_base;
  if (!read_settings(*base, true, &from_base, error)) return false;
  std::set<std::string> own;
  for (const scenario::Setting &s : *settings) own.insert(s.key);
  std::vector<scenario::Setting> merged;
  for (const scenario::Setting &s : from_base) {
    if (s.key == "base" || s.key == "remove") {
      *error = setting_error(s, "a base scenario has no base and removes nothing");
      return false;
    }
    if (!own.count(s.key)) merged.push_back(s);
  }
  merged.insert(merged.end(), settings->begin(), settings->end());
  *settings = std::move(merged);
  return true;
}

bool copy_tree(const fs::path &from, const fs::path &to, std::string *error, std::set<fs::path> *written = nullptr);

// The scenario as this run saw it, in the work folder: one folder without a base, its settings in
// their canonical form, for staging the same machine elsewhere (the Windows build's run of a
// scenario).
bool write_composed(const fs::path &work, const fs::path &scenario, const fs::path &base,
                    const std::vector<scenario::Setting> &settings, std::string *error) {
  const fs::path out = work / "scenario";
  if (!copy_tree(work / "machine", out / "machine", error)) return false;
  std::ofstream ini(out / "settings.ini", std::ios::binary);
  for (const scenario::Setting &s : settings)
    if (s.key != "base" && s.key != "remove") ini << scenario::setting_line(s) << "\n";
  std::string own = read_text(scenario / "registry.reg");
  std::string reg = base.empty() ? own : read_text(base / "registry.reg");
  // The scenario's own sections follow the base's, without their header line.
  size_t body = own.find('\n');
  if (!base.empty() && body != std::string::npos) reg += "\n" + own.substr(body);
  if (!reg.empty()) std::ofstream(out / "registry.reg", std::ios::binary) << reg;
  if (!ini) {
    *error = "cannot write " + out.string();
    return false;
  }
  return true;
}

// The entry of folder `dir` whose name is `name` but for case ("" when none): a Windows folder
// holds one entry per name, whatever its case.
fs::path entry_of(const fs::path &dir, const std::string &name) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (iequal(it->path().filename().string(), name)) return it->path();
  return {};
}

// Copies a scenario's machine tree over what `to` holds: a folder goes into the folder of its
// name there, whatever that one's case; a file replaces the entry of its name, under its own
// spelling. Host paths of the files copied go to `written`. Links and special files are refused
// so that the machine never reaches outside the work folder.
bool copy_tree(const fs::path &from, const fs::path &to, std::string *error, std::set<fs::path> *written) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) {
    *error = "cannot create " + to.string() + ": " + ec.message();
    return false;
  }
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path src = it->path();
    fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(st)) {
      *error = "symbolic links are not allowed in a scenario: " + src.string();
      return false;
    }
    const fs::path there = entry_of(to, src.filename().string());
    if (fs::is_directory(st)) {
      if (!there.empty() && !fs::is_directory(there, ec)) fs::remove(there, ec);
      const fs::path into = !there.empty() && fs::is_directory(there, ec) ? there : to / src.filename();
      if (!copy_tree(src, into, error, written)) return false;
    } else if (fs::is_regular_file(st)) {
      if (!there.empty()) fs::remove_all(there, ec);
      if (ec) break;
      fs::copy_file(src, to / src.filename(), fs::copy_options::overwrite_existing, ec);
      if (ec) break;
      if (written) written->insert(to / src.filename());
    } else {
      *error = "not a file or folder: " + src.string();
      return false;
    }
  }
  if (ec) {
    *error = "cannot copy " + from.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// A work folder is fresh when it does not exist or is empty; one of our own earlier work
// folders (it carries the marker) is emptied. Anything else is refused, never deleted.
bool prepare_work(const fs::path &work, std::string *error) {
  std::error_code ec;
  if (fs::exists(work, ec)) {
    if (!fs::is_directory(work, ec)) {
      *error = "work folder is not a folder: " + work.string();
      return false;
    }
    bool ours = fs::exists(work / kMarker, ec);
    if (!fs::is_empty(work, ec) && !ours) {
      *error = "work folder is not empty and was not made by hostwin: " + work.string();
      return false;
    }
    for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) fs::remove_all(it->path(), ec);
    if (ec) {
      *error = "cannot empty the work folder " + work.string() + ": " + ec.message();
      return false;
    }
  }
  fs::create_directories(work, ec);
  if (ec) {
    *error = "cannot create the work folder " + work.string() + ": " + ec.message();
    return false;
  }
  std::ofstream(work / kMarker) << "work folder of a hostwin run; emptied by the next run\n";
  return true;
}

bool inside(const fs::path &a, const fs::path &b) {  // a within b (or equal)
  auto ai = a.begin(), bi = b.begin();
  for (; bi != b.end(); ++ai, ++bi)
    if (ai == a.end() || *ai != *bi) return false;
  return true;
}

std::string format_value(const std::string &key, const reg::Value &v) {
  std::string text = key + " name=\"" + v.name + "\" ";
  char buf[64];
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
    std::string s(v.data.begin(), v.data.end());
    while (!s.empty() && s.back() == '\0') s.pop_back();
    text += (v.type == REG_SZ ? "type=REG_SZ" : "type=REG_EXPAND_SZ");
    text += " size=" + std::to_string(v.data.size()) + " data=\"" + s + "\"";
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    DWORD d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<DWORD>(v.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "type=REG_DWORD data=0x%08x", d);
    text += buf;
  } else {
    text += "type=" + std::to_string(v.type) + " size=" + std::to_string(v.data.size()) + " data=hex:";
    for (size_t i = 0; i < v.data.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%s%02x", i ? "," : "", v.data[i]);
      text += buf;
    }
  }
  return text;
}

}  // namespace

std::string program_path() { return sim::setting("program"); }

std::string windows_dir() {
  std::string w = sim::setting("windows", "C:\\WINDOWS");
  while (w.size() > 3 && w.back() == '\\') w.pop_back();
  return w;
}

}  // namespace hostwin::machine

namespace hostwin::sim {

bool load_scenario(const std::string &scenario_dir, const std::string &work_dir, std::string *error) {
  std::string dummy;
  if (!error) error = &dummy;
  std::error_code ec;
  const fs::path scenario = fs::weakly_canonical(fs::absolute(scenario_dir, ec), ec);
  std::vector<scenario::Setting> settings;
  fs::path base;
  if (!ec && fs::is_directory(scenario, ec)) {
    if (!machine::read_settings(scenario, false, &settings, error)) return false;
    if (!machine::merge_base(scenario, &settings, &base, error)) return false;
    *error = scenario::check_answers(settings);
    if (!error->empty()) return false;
  }
  std::error_code none;
  const bool own_machine = fs::is_directory(scenario / "machine", none);
  if (ec || (!own_machine && base.empty())) {
    *error = "not a scenario (no machine/ folder): " + scenario_dir;
    return false;
  }
  const fs::path work = fs::weakly_canonical(fs::absolute(work_dir, ec), ec);
  if (ec || work_dir.empty()) {
    *error = "bad work folder: " + work_dir;
    return false;
  }
  for (const fs::path &s : {scenario, base}) {
    if (!s.empty() && (machine::inside(work, s) || machine::inside(s, work))) {
      *error = "the work folder and the scenario must not contain each other";
      return false;
    }
  }
  for (const fs::path &s : {base, scenario}) {
    if (s.empty() || !fs::is_directory(s / "machine", ec)) continue;
    for (fs::directory_iterator it(s / "machine", ec), end; !ec && it != end; it.increment(ec)) {
      std::string n = it->path().filename().string();
      if (n.size() != 1 || n[0] < 'c' || n[0] > 'z') {
        *error = "machine/ holds one folder per drive, c to z: unexpected " + n;
        return false;
      }
    }
  }

  if (!machine::prepare_work(work, error)) return false;
  if (!base.empty() && !machine::copy_tree(base / "machine", work / "machine", error)) return false;
  // The scenario's own files, by host path: a `remove` of the base's file that one of them
  // replaced has nothing left to remove.
  std::set<fs::path> own_files;
  if (own_machine && !machine::copy_tree(scenario / "machine", work / "machine", error, &own_files)) return false;

  reg::reset();
  for (const fs::path &s : {base, scenario}) {
    if (s.empty() || !fs::exists(s / "registry.reg", ec)) continue;
    std::string why;
    if (!reg::load_reg_file((s / "registry.reg").string(), &why)) {
      *error = machine::file_label(s, s == base, "registry.reg") + ": " + why;
      return false;
    }
  }
  for (const reg::Value &v : reg::values(kStagingKey)) {
    std::string text(v.data.begin(), v.data.end());
    std::string why = v.type == REG_SZ ? scenario::check_staged(v.name, text.substr(0, text.find('\0')))
                                       : "a staged value is a string (REG_SZ)";
    if (!why.empty()) {
      *error = std::string("registry.reg: ") + kStagingKey + " \"" + v.name + "\": " + why;
      return false;
    }
  }
  static std::once_flag hooked;
  std::call_once(hooked, [] {
    reg::on_write([](const std::string &key, const reg::Value &v) { record("regset", machine::format_value(key, v)); });
    reg::set_fault_hook([](const char *function, const std::string &argument) { return fault(function, argument); });
    reg::on_read([](const std::string &key, const std::string &value) {
      if (machine::iequal(key, kStagingKey)) machine::note_staged_hit(value);
    });
  });

  {
    std::lock_guard<std::recursive_mutex> g(machine::lock());
    machine::reset_settings();
    for (const auto &kv : settings)
      if (kv.key != "base" && kv.key != "remove" && !(kv.key == "window" && kv.value == "none"))
        machine::add_setting(kv.key, kv.value);
    machine::set_work_dir(work.string());
    machine::reset_files();
    machine::reset_modules();
    machine::reset_process();
    machine::reset_core();
  }

  // The program's folder is the current folder, as for a program started from Explorer.
  std::string program = machine::program_path();
  std::string cwd;
  DWORD err = 0;
  for (const scenario::Setting &st : settings) {
    auto bad = [&](const std::string &why) {
      *error = machine::setting_error(st, why + ": " + st.value);
      return false;
    };
    std::string full;
    if ((st.key == "program" || st.key == "windows") && !machine::full_path(st.value, &full, &err))
      return bad("not a path on the machine's drives");
    if (st.key == "readonly") {
      // Staged read-only files: the attribute a file copied from a CD or set by a user carries.
      machine::Resolved r;
      if (!machine::resolve(st.value, &r, &err) || !r.exists || r.is_dir) return bad("no such file on the machine");
      std::error_code perm;
      fs::permissions(r.host, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove, perm);
      if (perm) return bad("cannot make it read-only");
    }
    if (st.key == "remove") {
      machine::Resolved r;
      if (!machine::resolve(st.value, &r, &err) || !r.exists || r.is_dir) return bad("no such file on the machine");
      std::error_code gone;
      if (!own_files.count(fs::path(r.host)) && !fs::remove(r.host, gone)) return bad("cannot remove it");
    }
  }
  if (!program.empty()) {
    machine::Resolved r;
    std::string folder = program.substr(0, program.rfind('\\'));
    if (folder.size() == 2) folder += "\\";
    if (!machine::resolve(folder, &r, &err) || !r.exists || !r.is_dir) {
      const scenario::Setting *at = nullptr;
      for (const scenario::Setting &st : settings)
        if (st.key == "program") at = &st;
      *error = at->file + " line " + std::to_string(at->line) + ": the program's folder does not exist on the machine: " + folder;
      return false;
    }
    cwd = r.full;
  } else {
    for (char d = 'C'; d <= 'Z' && cwd.empty(); ++d)
      if (!drive_root(d).empty()) cwd = std::string(1, d) + ":\\";
  }
  // A program started from another folder (a command prompt, a shortcut's "Start in").
  for (const scenario::Setting &st : settings) {
    if (st.key != "current-folder") continue;
    machine::Resolved r;
    std::string folder = st.value;
    if (folder.size() == 2 && folder[1] == ':') folder += "\\";
    if (folder.size() < 3 || folder[1] != ':' || (folder[2] != '\\' && folder[2] != '/')) {
      *error = machine::setting_error(st, "not a full path (X:\\...): " + st.value);
      return false;
    }
    if (!machine::resolve(folder, &r, &err) || !r.exists || !r.is_dir) {
      *error = machine::setting_error(st, "no such folder on the machine: " + st.value);
      return false;
    }
    cwd = r.full;
  }
  machine::set_current_dir(cwd);
  if (!machine::write_composed(work, scenario, base, settings, error)) return false;
  if (hostwin::user::reset) hostwin::user::reset();
  return true;
}

}  // namespace hostwin::sim
