#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include "gui/model/CDlgSSHhostkey.h"

class CRegFuncSrvr;
class DialogPrompter;
struct CSDomain;

// A domain's SSH/SFTP settings ("SSH/SFTP Settings", 1067): port 1467; host key types 1640,
// 1641, 1643 with their sizes 1648, 1649, 1656; 1437, 1493, 1496, FIPS 1498 with its options
// 3141; encoding 1572; the algorithm lists 1473, 1382, 1470, 1405; fingerprint 1400 with digest
// 1665, key file 1409 and "export" 1548; OK 1, Cancel 2. OK stores into `domain`.
class CDlgSSHhostkeyWidget : public QDialog {
public:
  CDlgSSHhostkeyWidget(CRegFuncSrvr& store, DialogPrompter& prompter, CSDomain& domain,
                       QWidget* parent = nullptr);

private:
  void Exchange(bool save);
  // Reads the controls, runs `handler` on the model and shows the members again.
  template <class Handler>
  void Handle(Handler handler);

  CDlgSSHhostkey model_;
  CSDomain& domain_;
  QLineEdit* port_;
  QCheckBox* rsa_;
  QCheckBox* dsa_;
  QCheckBox* ec_;
  QCheckBox* zlib_;
  QCheckBox* hideVersion_;
  QCheckBox* scp_;
  QCheckBox* fips_;
  QCheckBox* sftpV4_;
  QComboBox* encoding_;
  QLineEdit* fingerprint_;
  QComboBox* digest_;
  QLineEdit* keyFile_;
};

// The domain dialog's SSH/SFTP button: runs the settings on `domain`; true when they ended with
// OK and the record took them.
bool EditSshSettings(QWidget* parent, CRegFuncSrvr& store, DialogPrompter& prompter,
                     CSDomain& domain);
