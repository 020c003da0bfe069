#pragma once

#include <cstddef>
#include <cstdint>

// A byte store a transfer reads from or writes to (a file, a buffer).
class CUT_DataSource {
public:
  // Open modes.
  enum : int {
    kOpenRead = 0,    // an existing source, for reading
    kOpenCreate = 1,  // created or truncated, for writing
    kOpenAppend = 2,  // opened or created for writing, positioned at its end
  };
  // Origins of Seek.
  enum : int { kFromStart = 0, kFromEnd = 2 };

  CUT_DataSource() = default;
  CUT_DataSource(const CUT_DataSource&) = delete;
  CUT_DataSource& operator=(const CUT_DataSource&) = delete;
  virtual ~CUT_DataSource() = default;

  // 0 on success, -1 on failure.
  [[nodiscard]] virtual int Open(int mode) = 0;
  virtual void Close() = 0;
  // Bytes read (at most `size`), 0 at the end, -1 on a read error.
  [[nodiscard]] virtual int Read(char* buffer, size_t size) = 0;
  // Bytes written; fewer than `size` on failure.
  [[nodiscard]] virtual size_t Write(const char* data, size_t size) = 0;
  // Moves the position; returns the new position, negative on failure.
  [[nodiscard]] virtual int64_t Seek(int64_t offset, int origin) = 0;
};
