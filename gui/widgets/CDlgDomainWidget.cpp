/*
 * Builds the main domain dialog on CDlgDomainForm and connects its controls to a CDlgDomain model
 * that holds the values and rules. Edit is the way in: it loads a record into the model, runs the
 * dialog and writes the model back only after OK. Between those steps, clicks on connected
 * controls go through Run, which saves the controls, calls the handler, shows the model again and
 * updates which controls are enabled. Control ids are the link between the tables here, the object
 * names and the model's IsEnabled.
 */
#include "gui/widgets/CDlgDomainWidget.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>

#include "gui/model/CDlgDomain.h"
#include "gui/widgets/CDlgDomainAdvConnWidget.h"
#include "gui/widgets/CDlgDomainAdvWidget.h"
#include "gui/widgets/CDlgDomainBanWidget.h"
#include "gui/widgets/CDlgDomainMiscWidget.h"
#include "gui/widgets/CDlgDomainUsersAdvWidget.h"
#include "gui/widgets/CDlgFTPSettingsWidget.h"
#include "gui/widgets/CDlgHttpsSettingsWidget.h"
#include "gui/widgets/CDlgKeyOptsWidget.h"
#include "gui/widgets/CDlgLogOptWidget.h"
#include "gui/widgets/CDlgNotifySelectWidget.h"
#include "gui/widgets/CDlgPickUserWidget.h"
#include "gui/widgets/CDlgSSHhostkeyWidget.h"
#include "gui/widgets/CDlgVirtualWidget.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"
#include "store/CRegFuncSrvr.h"

namespace {

// One row of a group: a label (none when empty) and the widgets after it, edit boxes stretched.
void AddLine(QGridLayout* grid, const QString& label, std::initializer_list<QWidget*> widgets) {
  const int row = grid->rowCount();
  if (!label.isEmpty()) grid->addWidget(new QLabel(label), row, 0);
  auto* line = new QHBoxLayout;
  // Edit boxes get stretch 1 and other widgets 0, so the edits take the spare width of the line.
  for (QWidget* widget : widgets) line->addWidget(widget, qobject_cast<QLineEdit*>(widget) ? 1 : 0);
  // Only the first widget is tested, so the list must not be empty; a line that starts with a
  // check box or label ends in a stretch that keeps its widgets to the left.
  if (qobject_cast<QLineEdit*>(*widgets.begin()) == nullptr) line->addStretch();
  grid->addLayout(line, row, 1);
}

// The box belongs to the parent and the returned grid to the box, so the caller only fills the
// grid.
QGridLayout* NewGroup(QWidget* parent, QGridLayout* outer, const QString& title, int row,
                      int column) {
  auto* box = new QGroupBox(title, parent);
  auto* grid = new QGridLayout(box);
  outer->addWidget(box, row, column);
  return grid;
}

}  // namespace

// The model and the store are kept by reference and must outlive the dialog. The callbacks given
// to the model capture the dialog, so the model must not call them once the dialog is gone.
CDlgDomainWidget::CDlgDomainWidget(CDlgDomain& model, CRegFuncSrvr& store, DialogPrompter& prompter,
                                   QWidget* parent)
    : CDlgDomainForm(QStringLiteral("CDlgDomain"), tr("Domain properties"), prompter, parent),
      model_(model),
      store_(store) {
  model_.SetSshSettingsEditor([this, &store, &prompter](CSDomain& domain) {
    return EditSshSettings(this, store, prompter, domain);
  });
  model_.SetLoggingEditor(
      [this, &prompter](CSDomain& domain) { return RunCDlgLogOpt(this, prompter, domain); });
  model_.SetNotificationPicker([this, &store, &prompter]() -> std::optional<int32_t> {
    int32_t id = 0;
    std::string name;
    // Only the id is passed on; the name is needed for the call but dropped, and Cancel yields no
    // value.
    if (!RunCDlgNotifySelect(this, store, prompter, id, name)) return std::nullopt;
    return id;
  });
  const auto button = [this](int id, const QString& text) {
    return NewControl<QPushButton>(this, id, text);
  };
  const auto number = [this](int id, std::string& text) { return BindEdit(id, text, true); };
  auto* page = new QWidget(this);
  auto* outer = new QGridLayout(page);
  // The whole page takes a single form row across both columns; the controls in its groups are
  // still bound through the form.
  AddRow(page);

  QGridLayout* general = NewGroup(page, outer, tr("Domain"), 0, 0);
  AddLine(general, tr("Domain Name:"), {BindEdit(1206, model_.name)});
  AddLine(general, tr("Domain IP/Address:"),
          {BindEdit(1207, model_.address), BindCheck(1343, tr("Resolve"), model_.resolve),
           BindCheck(1482, tr("IPv4"), model_.ipv4)});
  AddLine(general, tr("Port:"), {BindEdit(1219, model_.ftpPort)});
  // Read-only for the user but bound both ways, so a save writes back the text that was last
  // shown.
  QLineEdit* certificate = BindEdit(1282, model_.certificate);
  certificate->setReadOnly(true);
  certificate->setMinimumWidth(140);
  AddLine(general, tr("Certificate"),
          {certificate, button(1092, tr("Certificate")), button(1243, tr("Clear")),
           button(1244, tr("Self signed certificate"))});
  AddLine(general, tr("Base directory"),
          {BindEdit(1220, model_.baseFolder), button(1221, QStringLiteral("..."))});
  AddLine(general, tr("Description:"), {BindEdit(1211, model_.description)});
  AddLine(general, tr("Logon Message"),
          {BindEdit(1224, model_.logon), button(1231, QStringLiteral("..."))});
  AddLine(general, tr("Logoff Message"),
          {BindEdit(1228, model_.logoff), button(1232, QStringLiteral("..."))});

  QGridLayout* services = NewGroup(page, outer, tr("Services"), 0, 1);
  AddLine(services, {}, {BindCheck(1215, tr("Disable domain"), model_.disabled)});
  AddLine(services, {},
          {BindCheck(1216, tr("Disable FTP"), model_.ftpOff), button(1431, QStringLiteral("-"))});
  AddLine(services, {},
          {BindCheck(1247, tr("HTTPS"), model_.httpsOn), button(1434, QStringLiteral("-"))});
  AddLine(services, {},
          {BindCheck(1254, tr("SSH/SFTP"), model_.sshOn), button(1418, QStringLiteral("-"))});
  AddLine(services, {},
          {BindCheck(1436, tr("Disable auto-ban"), model_.autoBanOff),
           button(1438, QStringLiteral("-"))});

  QGridLayout* users = NewGroup(page, outer, tr("Users"), 1, 0);
  AddLine(users, {}, {BindCheck(1311, tr("Allow key authentication"), model_.allowKey)});
  AddLine(users, {}, {BindCheck(1313, tr("Key authentication only"), model_.keyOnly)});
  AddLine(users, {},
          {BindCheck(1317, tr("Force password with keys"), model_.forcePassword),
           button(1668, QStringLiteral("..."))});
  AddLine(users, {}, {BindCheck(1262, tr("Enable directory (LDAP) users"), model_.directoryUsers)});
  AddLine(users, {},
          {BindCheck(1352, tr("Ignore directory home folder"), model_.ignoreDirectoryHome)});
  AddLine(users, {}, {BindCheck(1264, tr("Enable system (PAM) users"), model_.systemUsers)});
  auto* baseUser = NewControl<QLineEdit>(this, 1333);
  baseUser->setReadOnly(true);
  // Unlike the certificate box, this one is never saved: the name is shown from the model and
  // edited nowhere in the dialog.
  AddBinding([baseUser, this](bool save) {
    if (!save) baseUser->setText(ToQ(model_.baseUserName));
  });
  AddLine(users, {},
          {NewControl<QLabel>(this, 1332, tr("Kest FTP base user")), baseUser,
           button(1334, QStringLiteral("..."))});
  AddLine(users, {}, {BindCheck(1355, tr("Use base directory + username"), model_.homeFromName)});
  AddLine(users, {},
          {NewControl<QLabel>(this, 1357, tr("User domain")), BindEdit(1263, model_.userDomain),
           button(1336, QStringLiteral("-"))});

  QGridLayout* connections = NewGroup(page, outer, tr("Connections"), 1, 1);
  AddLine(connections, tr("Send buffer size"), {number(1338, model_.sendBuffer)});
  AddLine(connections, tr("Receive buffer size"), {number(1340, model_.receiveBuffer)});
  AddLine(connections, tr("Max connections"),
          {number(1346, model_.maxConnections), button(1440, QStringLiteral("-"))});
  AddLine(connections, tr("Max conns per IP"), {number(1348, model_.maxPerAddress)});
  AddLine(
      connections, tr("PASV port range"),
      {number(1363, model_.passiveLow), new QLabel(tr("thru")), number(1284, model_.passiveHigh)});
  AddLine(connections, tr("PASV address/IP"), {BindEdit(1289, model_.passiveAddress)});
  // The entries must share one tuple type for the list to compile, so each member listed here has
  // to be an int like the others.
  for (const auto& [id, label, member] :
       {std::tuple{1285, tr("Block bounce attacks / FXP"), &model_.blockBounce},
        std::tuple{1341, tr("Ignore userid case"), &model_.ignoreCase},
        std::tuple{1342, tr("Disable Nagle"), &model_.nagleOff},
        std::tuple{1395, tr("No GMT"), &model_.noGmt},
        std::tuple{1416, tr("Show hidden files"), &model_.showHidden}}) {
    AddLine(connections, {}, {BindCheck(id, label, *member)});
  }

  auto* more = new QHBoxLayout;
  for (const auto& [id, text] :
       {std::pair{1315, tr("Virtual Paths")}, std::pair{1367, tr("Misc options")},
        std::pair{1411, tr("Scripts / Cmds")}, std::pair{1379, tr("Logging options")}}) {
    more->addWidget(button(id, text));
  }
  outer->addLayout(more, 2, 0, 1, 2);

  // Boxes whose click triggers a rule in the model; the boxes left out are merely bound, and their
  // values reach the model at the next save.
  const std::pair<int, void (CDlgDomain::*)()> rules[] = {
      {1215, &CDlgDomain::OnDisableDomain},  {1216, &CDlgDomain::OnDisableFtp},
      {1247, &CDlgDomain::OnHttps},          {1254, &CDlgDomain::OnSsh},
      {1262, &CDlgDomain::OnDirectoryUsers}, {1264, &CDlgDomain::OnSystemUsers},
      {1311, &CDlgDomain::OnAllowKey},       {1313, &CDlgDomain::OnKeyOnly}};
  for (const auto& [id, handler] : rules) {
    // findChild searches nested children, so it finds controls inside the group boxes. An id in
    // the table needs a control of that id and type created above, or there is nothing to connect.
    connect(findChild<QCheckBox*>(ControlName(id)), &QCheckBox::clicked, this,
            [this, handler] { Run(std::bind_front(handler, &model_)); });
  }
  // These buttons need only a model method; where the model has to open a dialog, it uses the
  // callbacks set at the top.
  const std::pair<int, void (CDlgDomain::*)()> buttons[] = {
      {1221, &CDlgDomain::OnBrowseBase},       {1231, &CDlgDomain::OnBrowseLogon},
      {1232, &CDlgDomain::OnBrowseLogoff},     {1092, &CDlgDomain::OnCertificate},
      {1243, &CDlgDomain::OnClearCertificate}, {1244, &CDlgDomain::OnCertProps},
      {1379, &CDlgDomain::OnLogging},          {1418, &CDlgDomain::OnSshSettings}};
  for (const auto& [id, handler] : buttons) {
    connect(findChild<QPushButton*>(ControlName(id)), &QPushButton::clicked, this,
            [this, handler] { Run(std::bind_front(handler, &model_)); });
  }
  // Buttons whose dialog is opened from here. The last argument is passed on to RunSubDialog as
  // marksChanged; it is false for the FTP settings and the misc options and true for the rest.
  const std::pair<int, std::function<void()>> dialogs[] = {
      {1431, [this] { OpenSubDialog<CDlgFTPSettingsWidget>(model_.ftp, false); }},
      {1434, [this] { OpenSubDialog<CDlgHttpsSettingsWidget>(model_.https, true); }},
      {1367, [this] { OpenSubDialog<CDlgDomainMiscWidget>(model_.misc, false); }},
      {1438, [this] { OpenSubDialog<CDlgDomainBanWidget>(model_.ban, true); }},
      {1440, [this] { OpenSubDialog<CDlgDomainAdvConnWidget>(model_.advConn, true); }},
      {1336, [this] { OpenSubDialog<CDlgDomainUsersAdvWidget>(model_.usersAdv, true); }},
      {1411,
       [this] {
         // Written out because this dialog also needs the store and the notification picker, which
         // OpenSubDialog does not pass.
         model_.RunSubDialog<CDlgDomainAdv>(
             model_.adv,
             [this](CDlgDomainAdv& values) {
               CDlgDomainAdvWidget dialog(values, store_, prompter_, model_.NotificationPicker(),
                                          this);
               return dialog.exec() == QDialog::Accepted;
             },
             true);
       }},
      {1315,
       [this] {
         // The entries are a plain vector and the widget takes the prompter first, so
         // OpenSubDialog does not fit here either.
         model_.RunSubDialog<std::vector<std::string>>(
             model_.virtualPaths,
             [this](std::vector<std::string>& entries) {
               CDlgVirtualWidget dialog(prompter_, entries, this);
               return dialog.exec() == QDialog::Accepted;
             },
             true);
       }},
      {1334,
       [this] {
         model_.OnPickBaseUser([this]() -> std::pair<int32_t, std::string> {
           CDlgPickUserWidget picker(store_, model_.domainId, this);
           // Cancel is reported as id 0 with an empty name.
           if (picker.exec() != QDialog::Accepted) return {0, {}};
           return {picker.Model().chosenId, picker.Model().chosenName};
         });
       }},
      {1668, [this] {
         model_.OnKeyAuthOptions([this](CDlgKeyOpts& values) {
           CDlgKeyOptsWidget dialog(values, prompter_, this);
           return dialog.exec() == QDialog::Accepted;
         });
       }}};
  for (const auto& [id, open] : dialogs) {
    // The function is copied into the connection because the table is local and gone once the
    // constructor returns.
    connect(findChild<QPushButton*>(ControlName(id)), &QPushButton::clicked, this,
            [this, open = open] { Run(open); });
  }
  // The form has already saved the controls when this runs. They are refreshed whether or not OnOK
  // succeeds, so changes it made to the values become visible; a focus id of 0 means that no
  // control is to be focused.
  Finish([this] {
    const bool done = model_.OnOK();
    Exchange(false);
    if (!done && model_.FocusId() != 0) {
      if (QWidget* focus = findChild<QWidget*>(ControlName(model_.FocusId()))) focus->setFocus();
    }
    return done;
  });
  // Finish has already shown the model once, but before OnInitDialog, so the controls are filled
  // again and their enabled state is set for the first time.
  model_.OnInitDialog();
  Exchange(false);
  ApplyEnabled();
}

// Widget must be constructible from the values, the prompter and a parent. The dialog edits the
// object RunSubDialog hands to the callback, and the returned bool tells whether it was accepted.
template <class Widget, class Values>
void CDlgDomainWidget::OpenSubDialog(Values& values, bool marksChanged) {
  model_.RunSubDialog<Values>(
      values,
      [this](Values& copy) {
        Widget dialog(copy, prompter_, this);
        return dialog.exec() == QDialog::Accepted;
      },
      marksChanged);
}

// The order matters: saving first lets the handler work on current input, and the enabled state
// comes last because it depends on what the handler left in the model.
void CDlgDomainWidget::Run(const std::function<void()>& handler) {
  Exchange(true);
  handler();
  Exchange(false);
  ApplyEnabled();
}

// Takes the id from the object name, so "c1215" gives 1215, and asks the model about it. Widgets
// without such a name, such as the plain row labels, are left alone.
void CDlgDomainWidget::ApplyEnabled() {
  static const QRegularExpression controlName(QStringLiteral("^c(\\d+)$"));
  for (QWidget* control : findChildren<QWidget*>(controlName)) {
    control->setEnabled(model_.IsEnabled(control->objectName().mid(1).toInt()));
  }
}

// Returns true only after OK; otherwise the values in the model are discarded without being stored
// in the record.
bool CDlgDomainWidget::Edit(CRegFuncSrvr& store, DialogPrompter& prompter,
                            const std::filesystem::path& certFolder, CSDomain& domain,
                            const Setup& setup, QWidget* parent) {
  // A scratch record used just to find out whether the store already has a domain with this id;
  // its loaded contents are not used.
  CSDomain stored;
  stored.id = domain.id;
  const bool isNew = !store.LoadDomain(stored);
  CDlgDomain model(store, prompter, certFolder);
  model.domainId = domain.id;
  // Set before LoadFromRecord, so that the model of a new domain starts with this default.
  if (isNew) domain.ipv4Only = 1;
  model.LoadFromRecord(domain);
  // The constructor shows the model's values, so the record has to be loaded before the dialog is
  // created.
  CDlgDomainWidget dialog(model, store, prompter, parent);
  if (setup) setup(dialog);
  // The optional setup may have changed the dialog, so the enabled state is worked out again
  // before it is shown.
  dialog.ApplyEnabled();
  if (dialog.exec() != QDialog::Accepted) return false;
  model.StoreToRecord(domain);
  return true;
}
