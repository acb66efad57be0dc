// A file in memory with the reading members the launch-name table uses.
#pragma once

#include <windows.h>

#include <cstring>

class CFuzzFile {
 public:
  CFuzzFile(const unsigned char *data, size_t size) : m_data(data), m_size(size) {}
  DWORD GetLength() const { return static_cast<DWORD>(m_size); }
  DWORD GetPosition() const { return static_cast<DWORD>(m_pos); }
  void SeekToBegin() { m_pos = 0; }
  UINT Read(void *buffer, UINT count) {
    size_t n = m_size - m_pos < count ? m_size - m_pos : count;
    std::memcpy(buffer, m_data + m_pos, n);
    m_pos += n;
    return static_cast<UINT>(n);
  }

 private:
  const unsigned char *m_data;
  size_t m_size;
  size_t m_pos = 0;
};
