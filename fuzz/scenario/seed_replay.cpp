// Replays the fuzz seeds through the fuzz entry point: a regression test for the main build.
#include "../SeedReplay.h"

extern "C" int ScenarioFuzz(const uint8_t *data, size_t size);

int main(int argc, char **argv) { return ReplaySeeds(argc, argv, {ScenarioFuzz}); }
