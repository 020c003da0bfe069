#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A data source over bytes in memory: filled by writes, then read line by line from the start.
class CUT_BufferDataSource {
public:
  CUT_BufferDataSource() = default;
  explicit CUT_BufferDataSource(std::string data) : data_(std::move(data)) {}

  // Starts reading at the beginning: 0 (memory always opens).
  [[nodiscard]] int OpenForReading() {
    position_ = 0;
    return 0;
  }
  void Write(std::string_view data) { data_.append(data); }

  // The next line without its line end (CR LF, LF or a lone CR), or its next `maxChars`
  // characters when it is longer; false when everything has been read.
  [[nodiscard]] bool ReadLine(std::string& line, size_t maxChars);

  [[nodiscard]] size_t Size() const { return data_.size(); }
  [[nodiscard]] const std::string& Data() const { return data_; }

private:
  std::string data_;
  size_t position_ = 0;
};
