// Replays a fuzz target's seeds through its entry points: the regression test of the main build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <vector>

using FuzzEntry = int (*)(const uint8_t *data, size_t size);

// argv[1] is the seed folder; every seed goes through every entry. Fails when there is no seed.
inline int ReplaySeeds(int argc, char **argv, std::initializer_list<FuzzEntry> entries) {
  if (argc != 2) return 2;
  int count = 0;
  for (const auto &entry : std::filesystem::directory_iterator(argv[1])) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (FuzzEntry fuzz : entries) fuzz(bytes.data(), bytes.size());
    ++count;
  }
  std::printf("%d seeds replayed\n", count);
  return count > 0 ? 0 : 1;
}
