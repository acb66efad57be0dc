// Fuzzes the scenario loaders. The first byte picks the loader (even: settings.ini, odd: REGEDIT4
// text); the rest is the file. A bad file must give an error, never a crash; what loads must read
// back unchanged: settings re-parse from their canonical lines to the same settings, and a
// registry saved and loaded again saves to the same text. The staged values it holds are checked
// as a load checks them.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <hostwin/sim.h>

#include "scenario_settings.h"

#ifdef PW_SEED_REPLAY
#define FUZZ_ENTRY ScenarioFuzz
#else
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace {

void Settings(const std::string &text) {
  std::vector<hostwin::scenario::Setting> first, second;
  std::string error;
  if (!hostwin::scenario::parse_settings(text, &first, &error)) {
    if (error.rfind("settings.ini line ", 0) != 0) std::abort();  // every error names its line
    return;
  }
  std::string again;
  for (const auto &s : first) again += hostwin::scenario::setting_line(s) + "\n";
  if (!hostwin::scenario::parse_settings(again, &second, &error) || second.size() != first.size()) std::abort();
  for (size_t i = 0; i < first.size(); ++i)
    if (second[i].key != first[i].key || second[i].value != first[i].value) std::abort();
}

void Registry(const std::string &text) {
  hostwin::reg::reset();
  std::string error;
  if (!hostwin::reg::load_reg_text(text, &error)) {
    if (error.rfind("registry line ", 0) != 0) std::abort();
    return;
  }
  for (const hostwin::reg::Value &v : hostwin::reg::values(hostwin::sim::kStagingKey)) {
    std::string staged(v.data.begin(), v.data.end());
    hostwin::scenario::check_staged(v.name, staged.substr(0, staged.find('\0')));
  }
  std::string saved = hostwin::reg::save_reg_text();
  hostwin::reg::reset();
  if (!hostwin::reg::load_reg_text(saved, &error)) std::abort();
  if (hostwin::reg::save_reg_text() != saved) std::abort();
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  if (data[0] % 2 == 0)
    Settings(text);
  else
    Registry(text);
  return 0;
}
