/*
 * Copies a domain's TLS, command and encoding settings into dialog members and back. The encoding
 * takes an extra step: OnInitDialog turns the loaded code into a combo box entry and text, and
 * OnOK turns those back into a code. The order is therefore Load, OnInitDialog, OnOK, Store;
 * without OnOK, Store writes the old code.
 */
#include "gui/model/CDlgFTPSettings.h"

#include <utility>

#include "gui/model/EncodingCode.h"
#include "records/CSDomain.h"

void CDlgFTPSettings::Load(const CSDomain& domain) {
  implicitTls = domain.implicitTls;
  tlsRequired = domain.tlsRequired;
  // The two sides use different names: forceSsl3 here is refuseSsl2 in the record, and Store must
  // keep the same pairing.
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
  EncodingChoice choice = ShowEncoding(encoding);
  encodingEntry = choice.entry;
  encodingText = std::move(choice.text);
}

void CDlgFTPSettings::OnOK() {
  // The current code goes in along with the box's state, and the result overwrites it.
  encoding = TakeEncoding({encodingText, encodingEntry}, encoding);
}
