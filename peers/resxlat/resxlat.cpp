// resxlat.dll holds resources only; this unit gives the library its one object file and the
// stand-ins' mark.
#include "standin_faults.h"

namespace {
[[maybe_unused]] const char szModule[] = "resxlat";
}
