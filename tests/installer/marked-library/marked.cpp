// The marked resource library holds resources only; this unit gives it its one object file.
namespace {
[[maybe_unused]] const char szModule[] = "markedtexts";
}
