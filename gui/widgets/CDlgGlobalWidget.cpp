/*
 * Shows the global settings window, from which the other server dialogs are launched. Each launch
 * button asks model_ to open its dialog, and the model runs the opener registered for it; the
 * constructor registers those this window can run itself, and SetOpener and SetCertPathEditor take
 * the rest later. EnableButtons must follow each such change, since a button is enabled only while
 * the model can open its target. Exchange carries the log and configuration fields between the
 * controls and the model.
 */
#include "gui/widgets/CDlgGlobalWidget.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <functional>

#include "gui/model/DialogPrompter.h"
#include "gui/widgets/CDlgGlobalMiscWidget.h"
#include "gui/widgets/CDlgLoggingWidget.h"
#include "gui/widgets/CDlgNotificationsWidget.h"
#include "gui/widgets/CDlgODBCWidget.h"
#include "gui/widgets/CDlgReportsWidget.h"
#include "gui/widgets/CDlgServerRestartWidget.h"
#include "gui/widgets/CDlgServiceWidget.h"
#include "gui/widgets/CertificateDialogs.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

namespace {

using Dialog = CDlgGlobal::Dialog;

// Ties a launch button's control id and caption to the dialog it opens.
struct DialogButton {
  Dialog dialog;
  int id;
  const char* text;
};

// The order here is the order in the button grid. Dialog::kLogOptions has no entry, because its
// button sits in the logging box and is handled on its own.
constexpr DialogButton kDialogButtons[] = {
    {Dialog::kService, 1378, "&Service"},
    {Dialog::kCertificates, 1394, "&Certificates"},
    {Dialog::kDatabase, 1439, "&Database"},
    {Dialog::kRestartOptions, 1377, "Restart &Options"},
    {Dialog::kNotifications, 1469, "Notifications"},
    {Dialog::kMisc, 1632, "Misc"},
    {Dialog::kReporting, 1633, "Reporting"},
};

// Runs a dialog widget of this window modally; true when it ended with OK.
template <class Widget, class... Args>
CDlgGlobal::Opener OpenerOf(QWidget* parent, Args&... args) {
  // Holds the arguments by reference, so store, prompter and service_ must live as long as the
  // opener can be called. The widget is built anew at each call and gets the parent as its last
  // argument.
  return [parent, ... held = std::ref(args)] {
    Widget dialog(held.get()..., parent);
    return dialog.exec() == QDialog::Accepted;
  };
}

}  // namespace

// service_ is declared before model_, so it is built first and destroyed last; the opener for
// Dialog::kService, which the model keeps, refers to it.
CDlgGlobalWidget::CDlgGlobalWidget(CRegFuncSrvr& store, DialogPrompter& prompter, QWidget* parent,
                                   DialogClock clock)
    : QDialog(parent), service_(prompter, store), model_(store, prompter, std::move(clock)) {
  setObjectName(QStringLiteral("CDlgGlobal"));
  setWindowTitle(tr(" Global Settings"));
  model_.SetOpener(Dialog::kService, OpenerOf<CDlgServiceWidget>(this, store, prompter, service_));
  model_.SetOpener(Dialog::kDatabase, OpenerOf<CDlgODBCWidget>(this, store, prompter));
  model_.SetOpener(Dialog::kRestartOptions,
                   OpenerOf<CDlgServerRestartWidget>(this, store, prompter));
  model_.SetOpener(Dialog::kMisc, OpenerOf<CDlgGlobalMiscWidget>(this, store, prompter));
  // RunCDlgNotifications gives no result that is used here, so the opener reports true however the
  // dialog ended. The one for kReporting does the same.
  model_.SetOpener(Dialog::kNotifications, [this, &store, &prompter] {
    RunCDlgNotifications(this, store, prompter);
    return true;
  });
  model_.SetOpener(Dialog::kReporting, [this, &store, &prompter] {
    RunCDlgReports(this, store, prompter);
    return true;
  });
  model_.SetOpener(Dialog::kLogOptions, [this, &store, &prompter] {
    return RunSystemLogOptions(this, store, prompter);
  });

  auto* launcher = new QGridLayout;
  int slot = 0;
  for (const DialogButton& entry : kDialogButtons) {
    QPushButton* button = NewControl<QPushButton>(this, entry.id, tr(entry.text));
    // Indexed by the enum value, not by the slot, so EnableButtons finds the button whatever the
    // order of the table.
    dialogButtons_[static_cast<size_t>(entry.dialog)] = button;
    // Three buttons to a row: slot 4 lands in row 1, column 1. The seven table entries fill slots
    // 0 to 6, which leaves row 2, column 1 for "Certificate Path".
    launcher->addWidget(button, slot / 3, slot % 3);
    ++slot;
    connect(button, &QPushButton::clicked, this,
            [this, dialog = entry.dialog] { model_.Open(dialog); });
  }
  certPath_ = NewControl<QPushButton>(this, 1366, tr("Certificate Path"));
  launcher->addWidget(certPath_, slot / 3, slot % 3);
  auto* ciphers = NewControl<QPushButton>(this, 1383, tr("Ciphers"));
  // Hidden and in no layout, yet still connected to RunCiphers below.
  ciphers->hide();

  configPath_ = NewControl<QLineEdit>(this, 1237);
  auto* browseConfig = NewControl<QPushButton>(this, 1239, QStringLiteral("..."));
  status_ = NewControl<QLabel>(this, 1520);
  logToFile_ = NewControl<QCheckBox>(this, 1233, tr("Log to file"));
  logFile_ = NewControl<QLineEdit>(this, 1234);
  auto* browseLog = NewControl<QPushButton>(this, 1235, QStringLiteral("..."));
  logOptions_ = NewControl<QPushButton>(this, 1200, tr("Options"));
  for (QPushButton* browse : {browseConfig, browseLog}) browse->setMaximumWidth(40);
  configPath_->setMinimumWidth(360);
  auto* close = NewControl<QPushButton>(this, 1, tr("Close"));
  close->setDefault(true);

  auto* configBox = new QGroupBox(tr("Configuration file"), this);
  auto* configLayout = new QGridLayout(configBox);
  configLayout->addWidget(configPath_, 0, 0);
  configLayout->addWidget(browseConfig, 0, 1);
  configLayout->addWidget(status_, 1, 0, 1, 2);
  auto* logBox = new QGroupBox(tr("Global logging"), this);
  auto* logLayout = new QGridLayout(logBox);
  logLayout->addWidget(logToFile_, 0, 0);
  logLayout->addWidget(logOptions_, 0, 1);
  logLayout->addWidget(logFile_, 1, 0);
  logLayout->addWidget(browseLog, 1, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(launcher);
  layout->addWidget(configBox);
  layout->addWidget(logBox);
  layout->addLayout(bottom);

  connect(browseLog, &QPushButton::clicked, this, [this] {
    // The model must know the typed values before it browses, because the Exchange(false)
    // afterwards overwrites all three inputs from it.
    Exchange(true);
    model_.OnBrowseLogFile();
    Exchange(false);
  });
  connect(browseConfig, &QPushButton::clicked, this, [this] {
    Exchange(true);
    model_.OnBrowseConfigFile();
    Exchange(false);
  });
  connect(logOptions_, &QPushButton::clicked, this, [this] { model_.Open(Dialog::kLogOptions); });
  connect(certPath_, &QPushButton::clicked, this, [this] { model_.OnCertPath(); });
  connect(ciphers, &QPushButton::clicked, this, [this] { (void)RunCiphers(this); });
  // "Close" works as OK: it reads the fields and leaves the window open if the model's OnOK
  // returns false. Escape rejects the dialog without coming through here.
  connect(close, &QPushButton::clicked, this, [this] {
    Exchange(true);
    if (model_.OnOK()) accept();
  });
  // The order matters: the model gets its values, the controls show them, and the buttons are then
  // enabled from the openers set above.
  model_.OnInitDialog();
  Exchange(false);
  EnableButtons();
}

// Registers an opener after construction, for example for Dialog::kCertificates, which the
// constructor leaves without one, and enables the buttons to match.
void CDlgGlobalWidget::SetOpener(CDlgGlobal::Dialog dialog, CDlgGlobal::Opener opener) {
  model_.SetOpener(dialog, std::move(opener));
  EnableButtons();
}

// Gives the model what it needs to edit the certificate path; certPath_ follows CanEditCertPath
// through EnableButtons.
void CDlgGlobalWidget::SetCertPathEditor(CDlgGlobal::CertPathEditor editor,
                                         CDlgGlobal::CertFolder folder) {
  model_.SetCertPathEditor(std::move(editor), std::move(folder));
  EnableButtons();
}

// Goes through the table rather than the array, since an array slot without a table entry holds a
// null pointer.
void CDlgGlobalWidget::EnableButtons() {
  for (const DialogButton& entry : kDialogButtons) {
    dialogButtons_[static_cast<size_t>(entry.dialog)]->setEnabled(model_.CanOpen(entry.dialog));
  }
  certPath_->setEnabled(model_.CanEditCertPath());
  logOptions_->setEnabled(model_.CanOpen(Dialog::kLogOptions));
}

void CDlgGlobalWidget::Exchange(bool save) {
  ::Exchange(logToFile_, model_.logToFile, save);
  ::Exchange(logFile_, model_.logFile, save);
  ::Exchange(configPath_, model_.configPath, save);
  // The status line is output only, so it is never read back into the model.
  if (!save) status_->setText(ToQ(model_.statusLine));
}
