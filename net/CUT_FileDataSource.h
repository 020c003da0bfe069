#pragma once

#include <string>

#include "net/CUT_DataSource.h"
#include "platform/UniqueFd.h"

// A regular file as a data source. Opening refuses anything but a regular file (no FIFOs,
// devices or sockets); writes land at the current position (appending positions once at the end,
// so a later Seek moves the writes). The position never moves past the end of the file: a Seek
// beyond it stops at the end and returns that position.
class CUT_FileDataSource : public CUT_DataSource {
public:
  explicit CUT_FileDataSource(std::string path);

  [[nodiscard]] int Open(int mode) override;
  void Close() override;
  [[nodiscard]] int Read(char* buffer, size_t size) override;
  [[nodiscard]] size_t Write(const char* data, size_t size) override;
  [[nodiscard]] int64_t Seek(int64_t offset, int origin) override;

private:
  std::string path_;
  platform::UniqueFd fd_;
};
