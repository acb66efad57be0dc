# cmake -DRES_FILE=<compiled.res> -DRC_FILE=<script.rc> -DOUT_FILE=<generated.cpp> -P EmbedResources.cmake
# Writes a source file holding the compiled resources that registers them when its module loads.
file(READ "${RES_FILE}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT_FILE}.tmp" "// Generated from ${RC_FILE}; do not edit.
#include <hostwin/sim.h>

namespace {
const unsigned char kResources[] = {
${bytes}0x00};

struct RegisterResources {
  RegisterResources() {
    hostwin::sim::register_module_resources(const_cast<unsigned char *>(kResources), \"${RC_FILE}\", kResources,
                                            ${size});
  }
} register_resources;
}  // namespace
")
file(RENAME "${OUT_FILE}.tmp" "${OUT_FILE}")
