// The settings of a scenario (settings.ini), parsed and checked as a whole before a run starts.
// Standalone (no machine state), so that it can be fuzzed on its own.
#pragma once

#include <string>
#include <vector>

namespace hostwin::scenario {

struct Setting {
  std::string key;    // lower case
  std::string value;  // canonical form: what the simulation's functions read back
  size_t line = 0;    // where it was written
  std::string file = "settings.ini";  // which settings.ini, for messages (a base scenario's by its path)
};

// Every line is checked: an unknown key, a bad value, a single-valued key given twice or a
// `window = none` (no window at all) beside another window is an error "settings.ini line N: why"
// and nothing is returned. Values come back in one canonical form (fields trimmed, numbers in
// decimal), so that later readers never see what this parse did not accept.
bool parse_settings(const std::string &text, std::vector<Setting> *out, std::string *error);

// The message-box answers of merged settings (a base's and its scenario's): every answer by name
// must name a `box` of them. "" when so, else "<file> line N: why".
std::string check_answers(const std::vector<Setting> &settings);

// The text of one setting line, as parse_settings reads it back unchanged.
std::string setting_line(const Setting &s);

// Checks one staged value (sim::kStagingKey, name = text): "" when good, else why not. A platform
// fault is "<Function>" or "<Function>.<argument>" = "fail" for a function the simulation can
// fail; "newdev.<hardware id>" is "ok", "fail" or "fail CODE"; any other "<component>.<name>" is
// another component's and must be "fail".
std::string check_staged(const std::string &name, const std::string &text);

}  // namespace hostwin::scenario
