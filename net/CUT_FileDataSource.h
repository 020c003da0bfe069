#pragma once

#include <string>

#include "net/CUT_DataSource.h"
#include "platform/UniqueFd.h"

// A regular file as a data source. Opening refuses anything but a regular file (no FIFOs,
// devices or sockets); writes land at the current position (appending positions once at the end,
// so a later Seek moves the writes). The position never moves past the end of the file: a Seek
// beyond it stops at the end and returns that position.
//
// Made from a file opened already (its type checked), Open positions that file instead of
// opening a path: kOpenCreate truncates it, kOpenAppend goes to its end, and kOpenRead fails
// when the file did not exist before it was opened (`existed`). It stays open until destroyed.
class CUT_FileDataSource : public CUT_DataSource {
public:
  explicit CUT_FileDataSource(std::string path);
  CUT_FileDataSource(platform::UniqueFd opened, bool existed);

  [[nodiscard]] int Open(int mode) override;
  void Close() override;
  [[nodiscard]] int Read(char* buffer, size_t size) override;
  [[nodiscard]] size_t Write(const char* data, size_t size) override;
  [[nodiscard]] int64_t Seek(int64_t offset, int origin) override;
  [[nodiscard]] int FileDescriptor() const override { return fd_.get(); }

private:
  [[nodiscard]] int PositionOpened(int mode);
  [[nodiscard]] bool Usable() const { return fd_.valid() && (!opened_ || active_); }

  std::string path_;
  platform::UniqueFd fd_;
  bool opened_ = false;  // made from an opened file
  bool existed_ = true;  // the opened file existed before
  bool active_ = false;  // the opened file is open as a source
};
