// The scp protocol's control lines as a client streams them, and the scp and cp command lines of
// an "exec" request. A file line the parser took must come out of ScpFileLine the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/server/ScpCommand.h"
#include "ssh/server/ScpControlLine.h"

namespace {

void ParseLines(std::span<const uint8_t> data) {
  while (!data.empty()) {
    ssh::ScpControlLine line;
    size_t used = 0;
    std::string error;
    if (ssh::ParseScpControlLine(data, line, used, error) != ssh::ScpLineResult::kLine) return;
    if (used == 0 || used > data.size()) std::abort();
    if (line.kind == ssh::ScpControlLine::Kind::kFile) {
      const std::string again = ssh::ScpFileLine(line.mode, line.size, line.name);
      const std::span bytes(reinterpret_cast<const uint8_t*>(again.data()), again.size());
      ssh::ScpControlLine reread;
      size_t rereadUsed = 0;
      if (ssh::ParseScpControlLine(bytes, reread, rereadUsed, error) != ssh::ScpLineResult::kLine ||
          reread.size != line.size || reread.name != line.name || reread.mode != line.mode) {
        std::abort();
      }
    }
    data = data.subspan(used);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ParseLines(std::span(data, size));
  const std::string_view command(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  (void)ssh::SplitShellWords(command, words);
  ssh::ScpRequest request;
  std::string error;
  (void)ssh::ParseScpCommand(command, request, error);
  std::string source;
  std::string destination;
  (void)ssh::ParseCopyCommand(command, source, destination, error);
  return 0;
}
