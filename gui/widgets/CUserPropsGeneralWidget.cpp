/*
 * Builds the page for a user's general settings and moves values between its controls and
 * dialog_.general. The constructor lays the controls out row by row, while AddEdit and AddCheck
 * record each control they make with the model field it edits, so that Exchange can walk those
 * lists in either direction. The password, the group name and the two date pickers are not in the
 * lists and are exchanged by name. Handlers that change the model save the controls first and
 * reload them afterwards, so that unsaved typing survives.
 */
#include "gui/widgets/CUserPropsGeneralWidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "gui/model/CUserProps.h"
#include "gui/model/DialogPrompter.h"
#include "gui/widgets/CDlgGroupsWidget.h"
#include "gui/widgets/CSecureEdit.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

namespace {

// One label column plus three field columns; the home directory's button sits just past them, in
// column 4.
constexpr int kColumns = 4;

// The unchecked cast holds only because the constructor installs a QGridLayout before the first
// AddEdit or AddCheck.
QGridLayout* Grid(QWidget* page) {
  return static_cast<QGridLayout*>(page->layout());
}

}  // namespace

CUserPropsGeneralWidget::CUserPropsGeneralWidget(CUserProps& dialog, QWidget* parent)
    : CPropsPage("CUserPropsGeneral", parent), dialog_(dialog) {
  auto* grid = new QGridLayout(this);
  grid->setVerticalSpacing(2);
  CUserPropsGeneral& g = dialog_.general;
  AddEdit(1141, tr("User name:"), &g.userName, false);
  password_ = NewControl<CSecureEdit>(this, 1145);
  grid->addWidget(new QLabel(tr("Password:"), this), row_, 0);
  grid->addWidget(password_, row_++, 1, 1, kColumns - 1);
  group_ = NewControl<QLineEdit>(this, 1142);
  group_->setReadOnly(true);
  auto* chooseGroup = NewControl<QPushButton>(this, 1193, QStringLiteral("..."));
  auto* clearGroup = NewControl<QPushButton>(this, 1275, QStringLiteral("x"));
  grid->addWidget(new QLabel(tr("Group:"), this), row_, 0);
  grid->addWidget(group_, row_, 1);
  grid->addWidget(chooseGroup, row_, 2);
  grid->addWidget(clearGroup, row_++, 3);
  AddEdit(1146, tr("Home directory:"), &g.home, false);
  auto* chooseHome = NewControl<QPushButton>(this, 1195, QStringLiteral("..."));
  // AddEdit has already moved row_ on, so the field's own row is row_ - 1: user name, password and
  // group fill rows 0 to 2, home is row 3 and row_ is now 4.
  grid->addWidget(chooseHome, row_ - 1, kColumns);
  AddCheck(1147, tr("Lock user in home directory"), &g.lockInHome);
  AddCheck(1148, tr("Disable Account"), &g.disabled);
  QCheckBox* anonymous = AddCheck(1291, tr("Anonymous User"), &g.anonymous);
  removeOnBox_ = AddCheck(1149, tr("Remove account on"), &g.removeOn);
  removeOn_ = NewControl<QDateTimeEdit>(this, 1150);
  // The check box spans columns 0 and 1 of the row just filled, which leaves columns 2 and 3 for
  // its picker.
  grid->addWidget(removeOn_, row_ - 1, 2, 1, 2);
  disableOnBox_ = AddCheck(1151, tr("Disable account on"), &g.disableOn);
  disableOn_ = NewControl<QDateTimeEdit>(this, 1171);
  grid->addWidget(disableOn_, row_ - 1, 2, 1, 2);
  for (QDateTimeEdit* picker : {removeOn_, disableOn_}) MakeDatePicker(picker);
  AddEdit(1152, tr("Max Upload speed: (CPS/sec)"), &g.maxUpload, true);
  AddEdit(1154, tr("Max Download speed: (CPS/sec)"), &g.maxDownload, true);
  AddEdit(1156, tr("Idle timeout: (seconds)"), &g.idleTimeout, true);
  AddEdit(1160, tr("Session timeout: (minutes)"), &g.sessionTimeout, true);
  AddEdit(1702, tr("Max user logins:"), &g.maxLogins, true);
  AddCheck(1167, tr("Allow user to change password"), &g.mayChangePassword);
  AddCheck(1168, tr("Always allow login"), &g.alwaysAllow);
  AddCheck(1178, tr("Enable Quotas"), &g.quotaOn);
  AddEdit(1179, tr("MB"), &g.quota, true);
  AddCheck(1169, tr("Enable Ratios"), &g.ratiosOn);
  AddEdit(1172, tr("Uploads"), &g.ratioUploads, true);
  AddEdit(1175, tr("Downloads"), &g.ratioDownloads, true);
  AddEdit(1176, tr("Download credit (KB)"), &g.credit, true);
  AddCheck(1710, tr("Limit # of logins to"), &g.perAddressOn);
  AddEdit(1165, tr("per IP address"), &g.perAddress, true);
  AddCheck(1292, tr("Lockout user after "), &g.lockOut);
  AddEdit(1293, tr("failures for "), &g.lockOutFailures, true);
  AddEdit(1294, tr("minutes"), &g.lockOutMinutes, true);
  AddCheck(1510, tr("Force password change in"), &g.forceChange);
  AddEdit(1297, tr("days, then every"), &g.firstDays, true, true);
  AddEdit(1299, tr("days"), &g.everyDays, true);

  connect(chooseGroup, &QPushButton::clicked, this, [this] { ChooseGroup(); });
  connect(clearGroup, &QPushButton::clicked, this, [this] {
    // Saving first matters because Exchange(false) rewrites the controls from the model and would
    // drop anything typed since the last exchange.
    Exchange(true);
    dialog_.general.ClearGroup();
    Exchange(false);
  });
  connect(chooseHome, &QPushButton::clicked, this, [this] { ChooseHome(); });
  // The clicked signal comes from the user and not from setChecked, so loading an account that is
  // already anonymous shows no warning.
  connect(anonymous, &QCheckBox::clicked, this, [this](bool checked) {
    if (!checked) return;
    dialog_.Prompts().Message(
        "Checking this option will allow any password to be used for this account, providing no "
        "password protection",
        "WARNING");
  });
  for (QCheckBox* box : {removeOnBox_, disableOnBox_}) {
    connect(box, &QCheckBox::clicked, this, [this] { EnablePickers(); });
  }
}

QLineEdit* CUserPropsGeneralWidget::AddEdit(int id, const QString& label, std::string* member,
                                            bool number, bool negative) {
  auto* edit = NewControl<QLineEdit>(this, id);
  if (number) MakeNumberBox(edit, negative);
  Grid(this)->addWidget(new QLabel(label, this), row_, 0);
  Grid(this)->addWidget(edit, row_++, 1, 1, number ? 1 : kColumns - 1);
  texts_.push_back({edit, member});
  return edit;
}

QCheckBox* CUserPropsGeneralWidget::AddCheck(int id, const QString& text, int* member) {
  auto* box = NewControl<QCheckBox>(this, id, text);
  Grid(this)->addWidget(box, row_++, 0, 1, 2);
  checks_.push_back({box, member});
  return box;
}

// The group name is only ever loaded: its box is read-only, and the model's value changes through
// ChooseGroup or ClearGroup instead.
void CUserPropsGeneralWidget::Exchange(bool save) {
  CUserPropsGeneral& g = dialog_.general;
  // The leading :: is required, because this member function hides the free Exchange overloads.
  for (const Text& text : texts_) ::Exchange(text.edit, *text.member, save);
  for (const Check& check : checks_) ::Exchange(check.box, *check.member, save);
  ::Exchange(removeOn_, g.removeTime, save);
  ::Exchange(disableOn_, g.disableTime, save);
  ::Exchange(password_, g.password, save);
  if (!save) group_->setText(ToQ(g.groupName));
  // Setting a check box from code emits no clicked signal, so the pickers must be brought into
  // step here after a load.
  EnablePickers();
}

void CUserPropsGeneralWidget::EnablePickers() {
  removeOn_->setEnabled(removeOnBox_->isChecked());
  disableOn_->setEnabled(disableOnBox_->isChecked());
}

void CUserPropsGeneralWidget::ChooseGroup() {
  Exchange(true);
  CDlgGroupsWidget groups(dialog_.Store(), dialog_.Prompts(), this);
  // On cancel the saved edits stay in the model, and the controls already show them, so no reload
  // is needed.
  if (groups.exec() != QDialog::Accepted) return;
  // Name and id must change together, since the page shows only the name and would not reveal a
  // mismatch.
  dialog_.general.groupName = groups.Model().chosenName;
  dialog_.general.groupId = groups.Model().chosenId;
  Exchange(false);
}

void CUserPropsGeneralWidget::ChooseHome() {
  Exchange(true);
  if (const std::optional<std::string> folder =
          dialog_.Prompts().ChooseFolder(dialog_.general.home)) {
    dialog_.general.home = *folder;
    Exchange(false);
  }
}
