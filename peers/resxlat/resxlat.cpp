// resxlat.dll holds resources only; this unit gives the library its one object file.
namespace {
[[maybe_unused]] const char szModule[] = "resxlat";
}
