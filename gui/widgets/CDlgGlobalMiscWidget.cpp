/*
 * Edits the server's miscellaneous options through a CDlgGlobalMisc model that the dialog owns.
 * The constructor lets the model load its values and then shows them; OK reads the controls back
 * and asks the model to save. Store and prompter are handed on to the model.
 */
#include "gui/widgets/CDlgGlobalMiscWidget.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"

CDlgGlobalMiscWidget::CDlgGlobalMiscWidget(CRegFuncSrvr& store, DialogPrompter& prompter,
                                           QWidget* parent, DialogClock clock)
    : QDialog(parent), model_(store, prompter, std::move(clock)) {
  setObjectName(QStringLiteral("CDlgGlobalMisc"));
  setWindowTitle(tr("Miscellaneous"));
  lock_ = NewControl<QCheckBox>(this, 1633, tr("Disable command line user modification"));
  backup_ = NewControl<QCheckBox>(this, 1634, tr("Backup configuration every"));
  days_ = NewControl<QLineEdit>(this, 1660);
  flush_ = NewControl<QCheckBox>(this, 3109, tr("Flush DB every"));
  minutes_ = NewControl<QLineEdit>(this, 3110);
  command_ = NewControl<QLineEdit>(this, 3004);
  MakeNumberBox(days_);
  MakeNumberBox(minutes_);
  auto* form = new QFormLayout;
  form->addRow(lock_);
  // The check box takes the label's place, so the row reads as a sentence with the number box
  // behind it.
  form->addRow(backup_, days_);
  form->addRow(flush_, minutes_);
  form->addRow(tr("Startup command"), command_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(OkCancelRow(this, [this] {
    Exchange(true);
    // When OnOK returns false the dialog stays open with the typed values.
    if (model_.OnOK()) accept();
  }));
  // Must come before Exchange(false), which shows what the model holds at that moment.
  model_.OnInitDialog();
  Exchange(false);
}

void CDlgGlobalMiscWidget::Exchange(bool save) {
  ::Exchange(lock_, model_.commandLineLock, save);
  ::Exchange(backup_, model_.backup, save);
  ::Exchange(flush_, model_.flush, save);
  ::Exchange(days_, model_.backupDays, save);
  ::Exchange(command_, model_.startupCommand, save);
  ::Exchange(minutes_, model_.flushMinutes, save);
}
