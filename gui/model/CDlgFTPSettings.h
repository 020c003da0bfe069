#pragma once

#include <string>

struct CSDomain;

// FTP protocol settings ("FTP protocol settings", 301): the TLS and command switches and the
// encoding, an entry of the combo box or a code page number above 10.
class CDlgFTPSettings {
public:
  void Load(const CSDomain& domain);
  void Store(CSDomain& domain) const;
  // The combo box from the code (ShowEncoding).
  void OnInitDialog();
  // The code from the combo box (TakeEncoding).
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
