# cmake -DRC_FILE=<script.rc> -DOUT_FILE=<generated.cpp> -P EmbedResourceScript.cmake
# Writes a source file holding the script's bytes that registers them when its module loads.
file(READ "${RC_FILE}" hex HEX)
string(LENGTH "${hex}" len)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT_FILE}.tmp" "// Generated from ${RC_FILE}; do not edit.
#include <hostwin/sim.h>

namespace {
const unsigned char kScript[] = {
${bytes}0x00};

struct RegisterScript {
  RegisterScript() {
    hostwin::sim::register_module_resources(const_cast<unsigned char *>(kScript), \"${RC_FILE}\",
                                             reinterpret_cast<const char *>(kScript));
  }
} register_script;
}  // namespace
")
file(RENAME "${OUT_FILE}.tmp" "${OUT_FILE}")
