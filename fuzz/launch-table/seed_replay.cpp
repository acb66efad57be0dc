// Replays the fuzz seeds through both entry points: a regression test for the main build.
#include "../SeedReplay.h"

extern "C" int LaunchTableFuzz(const uint8_t *data, size_t size);
extern "C" int LanguageMaskFuzz(const uint8_t *data, size_t size);

int main(int argc, char **argv) { return ReplaySeeds(argc, argv, {LaunchTableFuzz, LanguageMaskFuzz}); }
