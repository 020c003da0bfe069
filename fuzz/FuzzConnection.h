#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "net/CUT_WSThread.h"

namespace fuzz {

// A connection whose received bytes are the fuzzer's input: no socket, no waiting. ReadLine
// hands out one line at a time as the socket's does.
class FuzzConnection : public CUT_WSThread {
public:
  FuzzConnection(const uint8_t* data, size_t size)
      : input_(reinterpret_cast<const char*>(data), size) {}

  int ReceiveBytes(char* buffer, int size, int /*timeoutSeconds*/) override {
    const size_t take = std::min(input_.size(), static_cast<size_t>(std::max(size, 0)));
    std::memcpy(buffer, input_.data(), take);
    input_.remove_prefix(take);
    return static_cast<int>(take);
  }

  int ReadLine(char* buffer, int size, int /*timeoutSeconds*/) override {
    if (buffer == nullptr || size <= 0) return 0;
    const size_t room = static_cast<size_t>(size - 1);
    const size_t lineEnd = input_.find('\n');
    const size_t line = lineEnd == std::string_view::npos ? input_.size() : lineEnd + 1;
    const size_t take = std::min(room, line);
    std::memcpy(buffer, input_.data(), take);
    buffer[take] = '\0';
    input_.remove_prefix(take);
    return static_cast<int>(take);
  }

private:
  std::string_view input_;
};

}  // namespace fuzz
