/*
 * Cuts the stored bytes into lines by moving one read position forward, so each call continues
 * where the last one stopped.
 */
#include "net/CUT_BufferDataSource.h"

#include <algorithm>

bool CUT_BufferDataSource::ReadLine(std::string& line, size_t maxChars) {
  if (position_ >= data_.size()) return false;
  size_t end = data_.find_first_of("\r\n", position_);
  if (end == std::string::npos) end = data_.size();
  const size_t take = std::min(end - position_, maxChars);
  line.assign(data_, position_, take);
  position_ += take;
  // A piece cut short by maxChars stops before `end`, so no line end is skipped.
  if (position_ == end && position_ < data_.size()) {
    const bool crlf = data_[position_] == '\r' && position_ + 1 < data_.size() &&
                      data_[position_ + 1] == '\n';
    position_ += crlf ? 2 : 1;
  }
  return true;
}
