#include "gui/model/CDlgFTPSettings.h"

#include <optional>

#include "common/CSDomain.h"
#include "gui/model/FieldText.h"

namespace {

// The code page a typed text names: a number above the entry codes.
std::optional<int64_t> CodePage(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return ParseNumberText(text, false, CDlgFTPSettings::kMaxEntryCode + 1, INT32_MAX);
}

}  // namespace

void CDlgFTPSettings::Load(const CSDomain& domain) {
  implicitTls = domain.implicitTls;
  tlsRequired = domain.tlsRequired;
  forceSsl3 = domain.refuseSsl2;
  refuseSsl3 = domain.refuseSsl3;
  tls10 = domain.tls10;
  tls11 = domain.tls11;
  tls12 = domain.tls12;
  tls13 = domain.tls13;
  tlsOff = domain.tlsOff;
  clntOff = domain.clntOff;
  modeZOff = domain.modeZOff;
  machineListings = domain.machineListings;
  byteCount = domain.byteCountInReply;
  encoding = domain.charsetMode;
}

void CDlgFTPSettings::Store(CSDomain& domain) const {
  domain.implicitTls = implicitTls;
  domain.tlsRequired = tlsRequired;
  domain.refuseSsl2 = forceSsl3;
  domain.refuseSsl3 = refuseSsl3;
  domain.tls10 = tls10;
  domain.tls11 = tls11;
  domain.tls12 = tls12;
  domain.tls13 = tls13;
  domain.tlsOff = tlsOff;
  domain.clntOff = clntOff;
  domain.modeZOff = modeZOff;
  domain.machineListings = machineListings;
  domain.byteCountInReply = byteCount;
  domain.charsetMode = encoding;
}

void CDlgFTPSettings::OnInitDialog() {
  encodingEntry = -1;
  encodingText.clear();
  if (encoding >= 1 && encoding < static_cast<int>(kEncodings.size())) {
    encodingEntry = encoding;
    encodingText = kEncodings[static_cast<size_t>(encoding)];
  } else if (encoding < 0 || encoding > kMaxEntryCode) {
    encodingText = std::to_string(encoding);
  }
}

void CDlgFTPSettings::OnOK() {
  if (const std::optional<int64_t> page = CodePage(encodingText)) {
    encoding = static_cast<int>(*page);
  } else if (encodingEntry >= 0) {
    encoding = encodingEntry;
  }
}
