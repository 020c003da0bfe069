/*
 * Edits the commands run after an upload or a download, their return codes and the notifications
 * chosen for each. The upload and download halves work alike, so their buttons are connected in
 * loops over small tables that pair a button with the model fields it changes. Each handler saves
 * the page, lets a dialog supply a new value and loads the page again.
 */
#include "gui/widgets/CUserPropsScriptWidget.h"

#include <QGridLayout>
#include <QPushButton>

#include "gui/model/CUserPropsScript.h"
#include "gui/model/DialogPrompter.h"
#include "gui/widgets/CDlgNotifySelectWidget.h"
#include "gui/widgets/Controls.h"

namespace {

constexpr const char* kExecutableFilter = "Executable file (*)";

}  // namespace

CUserPropsScriptWidget::CUserPropsScriptWidget(CUserPropsScript& model, CRegFuncSrvr& store,
                                               DialogPrompter& prompter, QWidget* parent)
    : CPropsPage("CUserPropsScript", parent), model_(model) {
  upload_ = NewControl<QLineEdit>(this, 1413);
  auto* chooseUpload = NewControl<QPushButton>(this, 1414, QStringLiteral("..."));
  uploadResult_ = NewControl<QLineEdit>(this, 1415);
  download_ = NewControl<QLineEdit>(this, 1417);
  auto* chooseDownload = NewControl<QPushButton>(this, 1419, QStringLiteral("..."));
  downloadResult_ = NewControl<QLineEdit>(this, 1433);
  // The second argument permits negative numbers, which the special return code -111 needs.
  for (QLineEdit* result : {uploadResult_, downloadResult_}) MakeNumberBox(result, true);
  uploadNotification_ = NewControl<QLabel>(this, 1610);
  auto* pickUpload = NewControl<QPushButton>(this, 1475, QStringLiteral("..."));
  downloadNotification_ = NewControl<QLabel>(this, 1608);
  auto* pickDownload = NewControl<QPushButton>(this, 1466, QStringLiteral("..."));
  auto* examples = NewControl<QLabel>(this, 3135, QString::fromUtf8(CUserPropsScript::kExamples));

  auto* grid = new QGridLayout(this);
  // Holds the current grid row and is advanced by the last widget placed in each row.
  int row = 0;
  grid->addWidget(new QLabel(tr("Post upload command"), this), row++, 0, 1, 3);
  grid->addWidget(upload_, row, 0, 1, 2);
  grid->addWidget(chooseUpload, row++, 2);
  grid->addWidget(new QLabel(tr("return code"), this), row, 0);
  grid->addWidget(uploadResult_, row++, 1);
  grid->addWidget(new QLabel(tr("Post download command"), this), row++, 0, 1, 3);
  grid->addWidget(download_, row, 0, 1, 2);
  grid->addWidget(chooseDownload, row++, 2);
  grid->addWidget(new QLabel(tr("return code"), this), row, 0);
  grid->addWidget(downloadResult_, row++, 1);
  grid->addWidget(new QLabel(tr("Use return code -111 to ignore return code completely"), this),
                  row++, 0, 1, 3);
  grid->addWidget(new QLabel(tr("Post upload notification"), this), row, 0);
  grid->addWidget(uploadNotification_, row, 1);
  grid->addWidget(pickUpload, row++, 2);
  grid->addWidget(new QLabel(tr("Post download notification"), this), row, 0);
  grid->addWidget(downloadNotification_, row, 1);
  grid->addWidget(pickDownload, row++, 2);
  grid->addWidget(examples, row++, 0, 1, 3);
  // By now row is 10, one past the examples in row 9, so this empty row takes the spare height and
  // the others stay compact.
  grid->setRowStretch(row, 1);

  // The table lives only during construction. The lambdas copy the pointers out of it, and those
  // point into model_, which must outlive the page.
  const std::pair<QPushButton*, std::string*> choosers[] = {
      {chooseUpload, &model_.uploadCommand}, {chooseDownload, &model_.downloadCommand}};
  for (const auto& [button, command] : choosers) {
    connect(button, &QPushButton::clicked, this, [this, &prompter, command] {
      // Keeps the other fields' unsaved text, which the reload after a choice would otherwise
      // overwrite.
      Exchange(true);
      if (const std::optional<std::string> file = prompter.ChooseFile(kExecutableFilter)) {
        *command = *file;
        Exchange(false);
      }
    });
  }
  // Id and name travel as a pair, so that the picker can update both and the label matches the
  // stored id.
  const std::tuple<QPushButton*, int32_t*, std::string*> pickers[] = {
      {pickUpload, &model_.uploadNotification, &model_.uploadNotificationName},
      {pickDownload, &model_.downloadNotification, &model_.downloadNotificationName}};
  for (const auto& [button, id, name] : pickers) {
    connect(button, &QPushButton::clicked, this, [this, &store, &prompter, id, name] {
      Exchange(true);
      (void)RunCDlgNotifySelect(this, store, prompter, *id, *name);
      // Runs whatever the picker returned; after a cancel it just shows again what was saved a
      // moment before.
      Exchange(false);
    });
  }
}

// The two labels take no save argument because the user cannot edit them: their text goes only
// from model to page, even during a save.
void CUserPropsScriptWidget::Exchange(bool save) {
  ::Exchange(upload_, model_.uploadCommand, save);
  ::Exchange(uploadResult_, model_.uploadResult, save);
  ::Exchange(download_, model_.downloadCommand, save);
  ::Exchange(downloadResult_, model_.downloadResult, save);
  ::Exchange(uploadNotification_, model_.uploadNotificationName);
  ::Exchange(downloadNotification_, model_.downloadNotificationName);
}
