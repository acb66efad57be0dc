// The simulated machine behind the host build's Win32 subset: scenario settings, the transcript
// of what the program asked of the platform, modules with their compiled resources, the process end.
//
// Owners: the core (settings, transcript, modules, process) is implemented in src/machine_*.cpp;
// user32/gdi32 live in src/user_*.cpp, kernel32/imagehlp/newdev in src/win_*.cpp.
#pragma once
#include <hostwin/base.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hostwin::sim {

// ---- Scenario settings -------------------------------------------------------------------
// A scenario is a folder: machine/ (drives as subfolders c..z), registry.reg, settings.ini.
// settings.ini is "key = value" lines, '#' comments; repeated keys keep every value in order.
// Keys are documented in platform/hostwin/README.md (owned by the core).
std::string setting(const std::string &key, const std::string &fallback = "");
std::vector<std::string> settings(const std::string &key);  // every value of a repeated key
long setting_int(const std::string &key, long fallback);
void set_setting(const std::string &key, const std::string &value);  // for tests: replaces all values

// Staged behaviour: the REG_SZ values of the machine's own registry key kStagingKey, where the
// stand-ins of outside components read theirs, so that one scenario stages them on the host and
// under Windows alike (see the README).
extern const char kStagingKey[];
std::string staged(const std::string &name);  // "" when nothing is staged under that name
// A platform call that should fail: "<function>" (any argument) or "<function>.<argument>" = "fail".
bool fault(const std::string &name, const std::string &arg = "");
void suspend_faults();  // for tests: no staged fault from here until the next scenario loads
// File and find handles open and not yet closed (handle-leak checks).
size_t open_file_handle_count();
// How often each staged value took effect since the scenario loaded, by its name in lower case:
// a platform call it failed, a driver result it gave, or a program's own read of it from
// kStagingKey (how the stand-ins take theirs). A name staged but never hit was never asked for.
std::map<std::string, unsigned> staged_hits();

// ---- Transcript --------------------------------------------------------------------------
// Every observable act, in order: kind ("msgbox", "progress", "paint", "exec", "sleep", "copy",
// "regset", "findwindow", "postmessage", "button", "driver", "exit", "restart", ...) and its text.
struct Event {
  std::string kind;
  std::string text;
  DWORD clock_ms;  // virtual clock when it happened
};
void record(const std::string &kind, const std::string &text);
const std::vector<Event> &transcript();
void clear_transcript();
// Called for every event as it is recorded (the runner prints the run live).
void on_event(std::function<void(const Event &)> listener);
// An event as one line, "kind\ttext\n" with \\, \t, \n and \r escaped, for a pipe between a
// program's process and the one that watches it; parse_event_line takes the line without its "\n".
std::string event_line(const std::string &kind, const std::string &text);
Event parse_event_line(const std::string &line);

// ---- Virtual clock -----------------------------------------------------------------------
DWORD now_ms();
void advance_ms(DWORD ms);

// ---- Modules -----------------------------------------------------------------------------
// A host module (the program or a shared library standing in for a DLL) declares its compiled
// resources (the .res the resource compiler made of its .rc) at load; LoadStringA, LoadIconA and
// dialog templates are read from them.
struct ModuleResources {
  std::string source;                // the .rc they were compiled from, for messages
  std::vector<unsigned char> bytes;  // the .res file
};
// Registered by the code that CMake's hostwin_add_resources() generates for a target.
void register_module_resources(void *address_in_module, const char *source, const unsigned char *res,
                               size_t size);
const ModuleResources *module_resources(HMODULE module);
HMODULE module_from_address(const void *address);

// ---- Fatal simulation errors ---------------------------------------------------------------
// A call that the simulation does not model ends the run loudly instead of pretending.
[[noreturn]] void unsupported(const char *function, const std::string &detail = "");

// ---- Process -----------------------------------------------------------------------------
// Loads a scenario into a fresh work folder (the scenario folder itself is never changed) and
// makes it the machine: drives, registry, settings. Returns false with a message on bad input.
bool load_scenario(const std::string &scenario_dir, const std::string &work_dir, std::string *error);
// The machine folder that backs drive letter 'C'..'Z' ("" when the drive does not exist).
std::string drive_root(char letter);
// Host path for a Windows path on the machine ("E:\\PATCH\\x" -> ".../work/machine/e/PATCH/x").
std::string host_path(const std::string &windows_path);

// ---- Machine extras ----------------------------------------------------------------------
// Folders searched for the host library that a HOSTWIN-MODULE marker names: each folder and its
// immediate subfolders, in order. Default: the folder of the running executable.
void set_module_dirs(const std::vector<std::string> &dirs);
// Windows path of a machine file for a host path inside the machine ("" outside it).
std::string windows_path(const std::string &host_path);

}  // namespace hostwin::sim
