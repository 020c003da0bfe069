/*
 * Builds the FTP protocol form from a table of check boxes and one editable encoding combo box,
 * all tied to the caller's CDlgFTPSettings. The constructor runs the model's OnInitDialog before
 * it binds the combo box, and the handler given to Finish runs OnOK and then returns true. The
 * handlers hold the model by reference, so it must outlive the dialog.
 */
#include "gui/widgets/CDlgFTPSettingsWidget.h"

#include <QComboBox>

#include "gui/model/CDlgFTPSettings.h"
#include "gui/model/EncodingCode.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

namespace {

struct Box {
  int id;
  const char* label;
  int CDlgFTPSettings::*member;
};

// The boxes are added in this order, not in the order of their ids.
constexpr Box kBoxes[] = {
    {1245, "FTPS / SSL Direct", &CDlgFTPSettings::implicitTls},
    {1274, "Force SSL/TLS", &CDlgFTPSettings::tlsRequired},
    {1276, "Force SSLv3", &CDlgFTPSettings::forceSsl3},
    {1354, "Disable SSLv3", &CDlgFTPSettings::refuseSsl3},
    {1365, "Enable TLS 1.0", &CDlgFTPSettings::tls10},
    {1356, "Enable TLS 1.1", &CDlgFTPSettings::tls11},
    {1358, "Enable TLS 1.2", &CDlgFTPSettings::tls12},
    {1364, "Enable TLS 1.3", &CDlgFTPSettings::tls13},
    {1240, "Disable SSL/TLS", &CDlgFTPSettings::tlsOff},
    {1677, "Disable CLNT", &CDlgFTPSettings::clntOff},
    {1241, "Disable Mode Z", &CDlgFTPSettings::modeZOff},
    {1360, "Enable MLSD", &CDlgFTPSettings::machineListings},
    {1281, "Bytes added to transfer response", &CDlgFTPSettings::byteCount},
};

}  // namespace

CDlgFTPSettingsWidget::CDlgFTPSettingsWidget(CDlgFTPSettings& model, DialogPrompter& prompter,
                                             QWidget* parent)
    : CDlgDomainForm(QStringLiteral("CDlgFTPSettings"), tr("FTP protocol settings"), prompter,
                     parent) {
  for (const auto& [id, label, member] : kBoxes) AddCheck(id, tr(label), model.*member);
  auto* encoding = NewControl<QComboBox>(this, 1573);
  encoding->setEditable(true);
  for (const char* entry : EncodingEntries()) encoding->addItem(QString::fromLatin1(entry));
  AddRow(encoding, tr("Encoding"));
  model.OnInitDialog();
  AddBinding([encoding, &model](bool save) {
    if (!save) {
      encoding->setCurrentIndex(model.encodingEntry);
      // Set after the index, because choosing an entry overwrites the edit text and index -1
      // clears it.
      encoding->setEditText(ToQ(model.encodingText));
      return;
    }
    model.encodingText = FromQ(encoding->currentText());
    // Gives -1 when the text equals no entry, as with a typed code page number; the text itself is
    // kept in encodingText.
    model.encodingEntry = encoding->findText(encoding->currentText(), Qt::MatchExactly);
  });
  Finish([&model] {
    model.OnOK();
    return true;
  });
}
