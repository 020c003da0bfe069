// User-authentication requests (RFC 4252) to one session: the first input byte chooses the
// domain's methods, a password after the key, bans and a banner; the rest is a run of records
// (see FuzzSshSession.h), each the fields of one USERAUTH_REQUEST.
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzSshSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static fuzz::FuzzSshServer server;
  ssh::CSSHDCom::Settings& settings = server.GetSettings();
  constexpr ssh::CSSHDCom::AuthMethods kMethods[] = {ssh::CSSHDCom::AuthMethods::kPassword,
                                                     ssh::CSSHDCom::AuthMethods::kPublicKey,
                                                     ssh::CSSHDCom::AuthMethods::kPasswordAndKey};
  settings.authMethods = kMethods[(data[0] & 3) % 3];
  settings.passwordAfterKey = (data[0] & 4) != 0;
  settings.autoBansOff = (data[0] & 8) != 0;
  settings.banner = (data[0] & 16) != 0 ? "welcome" : "";
  server.home = "/nonexistent";

  fuzz::FuzzSshSession session(server);
  fuzz::Records records(std::span(data + 1, size - 1));
  while (const auto record = records.Next()) {
    if (!session.Handle(fuzz::FuzzSshSession::kUserAuth, record->bytes)) break;
  }
  return 0;
}
