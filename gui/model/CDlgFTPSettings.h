#pragma once

#include <array>
#include <string>
#include <string_view>

struct CSDomain;

// FTP protocol settings ("FTP protocol settings", 301): the TLS and command switches and the
// encoding, an entry of the combo box or a code page number above 10.
class CDlgFTPSettings {
public:
  static constexpr std::array<std::string_view, 5> kEncodings = {"None (ansi)", "UTF8", "UTF8-ACP",
                                                                 "Unicode-ACP", "ACP-UTF8"};
  static constexpr int kMaxEntryCode = 10;

  void Load(const CSDomain& domain);
  void Store(CSDomain& domain) const;
  // The combo box from the code: codes 1-4 select their entry, 0 and 5-10 nothing, others show
  // their number.
  void OnInitDialog();
  // The code from the combo box: a typed code page number above 10, else the selected entry;
  // otherwise the code stays.
  void OnOK();

  int implicitTls = 0;      // DF
  int tlsRequired = 0;      // DK
  int forceSsl3 = 0;        // DL
  int refuseSsl3 = 1;       // DLS
  int tls10 = 0;            // TLS10
  int tls11 = 0;            // TLS11
  int tls12 = 0;            // TLS12
  int tls13 = 0;            // TLS13
  int tlsOff = 0;           // DC
  int clntOff = 1;          // DCLNT
  int modeZOff = 0;         // DD
  int machineListings = 0;  // MLSD
  int byteCount = 0;        // RSPB
  int encoding = 0;         // UTF8
  // The combo box: the selected entry (-1 none) and its text.
  int encodingEntry = -1;
  std::string encodingText;
};
