// Fuzzes the table scan: input = language (2 bytes), output size (1 byte), key length (1 byte),
// key, then the file's bytes. A found value must fit its buffer; a miss must leave it untouched.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "LaunchTable.h"

#ifdef PW_SEED_REPLAY
#define FUZZ_ENTRY LaunchTableFuzz
#else
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  LANGID language = static_cast<LANGID>(data[0] | (data[1] << 8));
  UINT outputSize = data[2] % 160;  // 0 included: no room at all
  size_t keyLength = data[3] % 40;
  if (size < 4 + keyLength) return 0;
  std::string key(reinterpret_cast<const char *>(data + 4), keyLength);
  key = key.c_str();  // the key is a C string
  CFuzzFile file(data + 4 + keyLength, size - 4 - keyLength);

  std::vector<char> output(outputSize + 16, '\x5A');
  int result = ScanLaunchTable(file, language, key.c_str(), output.data(), outputSize);
  if (result == 1) {
    if (outputSize == 0 || std::strlen(output.data()) >= outputSize) std::abort();
  } else if (result == -1) {
    for (char c : output)
      if (c != '\x5A') std::abort();
  } else {
    std::abort();
  }
  for (size_t i = outputSize; i < output.size(); ++i)
    if (output[i] != '\x5A') std::abort();

  // Line reads on their own, with small buffers too.
  CFuzzFile lines(data + 4, size - 4);
  UINT bufferSize = data[2] % 8;
  std::vector<char> line(bufferSize + 8, '\x5A');
  while (lines.GetPosition() < lines.GetLength()) {
    DWORD before = lines.GetPosition();
    UINT n = ReadTableLine(lines, line.data(), bufferSize);
    if (bufferSize == 0) break;
    if (n + 2 > bufferSize && n != 0) std::abort();
    if (line[n] != '\0') std::abort();
    if (lines.GetPosition() == before) std::abort();
  }
  return 0;
}
