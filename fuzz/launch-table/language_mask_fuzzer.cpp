// Fuzzes ParseLanguageMask on any zero-terminated name, checked against the digit rule.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "LaunchTable.h"

#ifdef PW_SEED_REPLAY
#define FUZZ_ENTRY LanguageMaskFuzz
#else
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  std::string name(reinterpret_cast<const char *>(data), size);
  name = name.c_str();
  // An exactly sized heap copy, so that a read past the terminating zero is caught.
  std::unique_ptr<char[]> text(new char[name.size() + 1]);
  std::memcpy(text.get(), name.c_str(), name.size() + 1);
  DWORD mask = ParseLanguageMask(text.get());

  size_t start = 0;
  if (!name.empty() && name[0] == 'x') start = name.size() >= 2 ? 2 : 1;
  DWORD expected = 0;
  for (size_t i = start; i < name.size(); ++i) {
    char c = name[i];
    DWORD digit = (c >= '0' && c <= '9') ? static_cast<DWORD>(c - '0')
                  : (c >= 'a' && c <= 'f') ? static_cast<DWORD>(c - 'a' + 10)
                  : (c >= 'A' && c <= 'F') ? static_cast<DWORD>(c - 'A' + 10)
                                           : 0;
    expected = static_cast<DWORD>(expected * 16u + digit);
  }
  if (mask != expected) std::abort();
  return 0;
}
