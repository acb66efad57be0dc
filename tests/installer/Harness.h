// Runs the installer on a scenario in a child process (the program ends itself with exit()), and
// hands back what it did: the transcript, the exit status and the machine afterwards. After every
// run the machine's invariants are checked (Button Manager values and registered buttons name
// programs of the application's folder, never an empty name; no registry key, file or find handle
// left open; every message box owned by the dialog); a broken one fails the test.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace installer_test {

struct Event {
  std::string kind;
  std::string text;
};

struct Outcome {
  int status = -1000;        // the program's exit status as Windows reports it (-1, 0 ...)
  std::string failure;       // why the child could not run the program
  std::vector<Event> events;
  std::filesystem::path work;  // the work folder: machine/ after the run
  std::map<std::string, unsigned> stagedHits;  // hostwin::sim::staged_hits() at the run's end

  // How often the staged value of that name took effect (the platform's and the stand-ins').
  unsigned StagedHits(const std::string &name) const;

  std::vector<std::string> Texts(const std::string &kind) const;
  // Events of these kinds, "kind: text", in order.
  std::vector<std::string> Trace(const std::vector<std::string> &kinds) const;
  std::vector<std::string> MessageBoxes() const { return Texts("msgbox"); }
  bool Has(const std::string &kind, const std::string &fragment) const;
  // Host path of a file on the machine after the run.
  std::filesystem::path HostPath(const std::string &windowsPath) const;
  std::string ReadFile(const std::string &windowsPath) const;
  bool Exists(const std::string &windowsPath) const;
};

// A scenario copied from a scenario folder (by default the example machine; one on a base as the
// loader composes it, e.g. a folder of tests/wine-patch/scenarios that the Wine stage runs too)
// into a fresh temporary folder, then changed step by step.
class Scenario {
 public:
  explicit Scenario(const std::filesystem::path &base = PW_EXAMPLE_MACHINE);
  ~Scenario();
  Scenario(const Scenario &) = delete;
  Scenario &operator=(const Scenario &) = delete;

  // settings.ini: Set replaces every value of the key, Add appends one more.
  Scenario &Set(const std::string &key, const std::vector<std::string> &values);
  Scenario &Add(const std::string &key, const std::string &value);
  // The answer to the boxes of that name (a `box` of the scenario, "welcome", "restart prompt")
  // or, written "CAPTION | TEXT", to the boxes that show that caption and text (`*` for any run
  // of characters); it replaces an answer given for the same box. Boxes with one button answer
  // themselves.
  Scenario &Answer(const std::string &box, const std::string &button);
  // Files on the machine.
  Scenario &WriteFile(const std::string &windowsPath, const std::string &content);
  Scenario &RemoveFile(const std::string &windowsPath);
  // registry.reg: replace all (the staged behaviour of the scenario stays), or append REGEDIT4
  // sections.
  Scenario &SetRegistry(const std::string &regText);
  Scenario &AddRegistry(const std::string &regText);
  // Staged behaviour, one table for the stand-ins and the platform (peers/README.md): a value of
  // the machine's staging key; Fault(name) is Stage(name, "fail").
  Scenario &Stage(const std::string &name, const std::string &value);
  Scenario &Fault(const std::string &name) { return Stage(name, "fail"); }
  // The machine (files and registry) that a run left, as this scenario's machine; what the run
  // had staged gives way to this scenario's own staged behaviour.
  Scenario &TakeMachine(const Outcome &run);

  Outcome Execute() const;
  // For a test that drives the program's classes itself: the machine loaded with its work folder
  // beside the scenario (`work`), and the program's module state as WinMain sets it. Returns the
  // loader's error, empty on success.
  std::string LoadForProgram(const char *work) const;
  const std::filesystem::path &Dir() const { return m_dir; }

 private:
  std::filesystem::path m_root;  // temporary folder: scenario/ and work/
  std::filesystem::path m_dir;
  std::vector<std::pair<std::string, std::string>> m_settings;
  std::string m_staging;  // the base scenario's staging sections
  void WriteSettings() const;
};

// The registry as the program left it (loaded into this process by Execute()).
bool RegString(const std::string &key, const std::string &value, std::string *out);
bool RegValue(const std::string &key, const std::string &value, unsigned *type, std::vector<unsigned char> *data);
bool RegKeyExists(const std::string &key);

// Bytes as a C string literal for a test's name or message: escapes for quotes, backslashes and
// unprintable bytes, cut after `limit` bytes with "..." so that a long table stays readable.
std::string Quoted(const std::string &bytes, size_t limit = 80);

}  // namespace installer_test
