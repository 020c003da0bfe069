#pragma once

#include <filesystem>

#include "tests/support/SmtpPeers.h"

namespace kest::test::mail {

// Certificate and key files of a mail server named "localhost" (and 127.0.0.1), issued by a
// test root; with `trusted` the root goes into the client's "ROOT" store.
ServerTlsFiles MakeServerTls(const std::filesystem::path& folder, bool trusted);

}  // namespace kest::test::mail
