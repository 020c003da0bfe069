// The connection protocol of a logged-in session (RFC 4254): the first input byte allows scp;
// the rest is a run of records (see FuzzSshSession.h) whose kind picks CHANNEL_OPEN, _REQUEST,
// _DATA, _EOF, _CLOSE or _WINDOW_ADJUST and whose bytes are the message's fields. So "exec" and
// "subsystem" start scp, cp, passwd and SFTP on the channels, over a home folder made again
// before each input; a folder beside it must come through unchanged. Forwarding opens sockets
// and is left to the tests: a "direct-tcpip" open is passed over.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "FuzzArea.h"
#include "FuzzFolder.h"
#include "FuzzSshSession.h"

namespace {

namespace fs = std::filesystem;

// True for a CHANNEL_OPEN whose type is "direct-tcpip".
bool OpensForwarding(std::span<const uint8_t> fields) {
  constexpr std::string_view kType = "direct-tcpip";
  if (fields.size() < 4 + kType.size()) return false;
  const uint32_t length = static_cast<uint32_t>(fields[0]) << 24 |
                          static_cast<uint32_t>(fields[1]) << 16 |
                          static_cast<uint32_t>(fields[2]) << 8 | fields[3];
  return length == kType.size() &&
         std::string_view(reinterpret_cast<const char*>(fields.data() + 4), kType.size()) == kType;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::FuzzFolder folder;
  static fuzz::FuzzSshServer server;
  if (size < 1) return 0;
  const fs::path& root = folder.Path();
  fuzz::MakeHomeArea(root);
  server.home = (root / "home").string();
  server.GetSettings().scpAllowed = (data[0] & 1) != 0;

  using Session = fuzz::FuzzSshSession;
  constexpr Session::Handler kHandlers[] = {Session::kChannelOpen,  Session::kChannelRequest,
                                            Session::kChannelData,  Session::kChannelEof,
                                            Session::kChannelClose, Session::kWindowAdjust};
  {
    Session session(server);
    if (!session.LogIn(server)) std::abort();
    fuzz::Records records(std::span(data + 1, size - 1));
    while (const auto record = records.Next()) {
      const size_t pick = record->kind % std::size(kHandlers);
      if (pick == 0 && OpensForwarding(record->bytes)) continue;
      if (!session.Handle(kHandlers[pick], record->bytes)) break;
    }
  }
  fuzz::CheckOutsideKept(root);
  return 0;
}
