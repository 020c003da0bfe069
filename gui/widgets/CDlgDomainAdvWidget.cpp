/*
 * Edits the commands, return codes and notifications that apply after a transfer, using the rows
 * and bindings of CDlgDomainForm. The model loads from the store before the rows are built, and
 * each "..." button saves the controls, lets the model choose a value and then shows the result.
 * The model and the store are captured by reference and must outlive the dialog.
 */
#include "gui/widgets/CDlgDomainAdvWidget.h"

#include <QPushButton>

#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

namespace {

constexpr const char* kHelp =
    "Examples:\n  /usr/local/bin/scan %1\n  /bin/cp %1 /srv/archive/\n"
    "%1 = current file, %2 = current path";

}  // namespace

CDlgDomainAdvWidget::CDlgDomainAdvWidget(CDlgDomainAdv& model, CRegFuncSrvr& store,
                                         DialogPrompter& prompter,
                                         CDlgDomainAdv::NotificationPicker picker, QWidget* parent)
    : CDlgDomainForm(QStringLiteral("CDlgDomainAdv"), tr("Post Transfer Commands"), prompter,
                     parent),
      picker_(std::move(picker)) {
  resize(560, 320);
  model.OnInitDialog(store);
  AddEdit(1412, tr("Post upload command"), model.uploadCommand);
  auto* chooseUpload = NewControl<QPushButton>(this, 3131, QStringLiteral("..."));
  AddRow(chooseUpload);
  // The second flag lets the box take a leading minus, so a return code such as -1 can be entered.
  AddEdit(1415, tr("return code"), model.uploadResult, true, true);
  AddEdit(1527, tr("Post download command"), model.downloadCommand);
  auto* chooseDownload = NewControl<QPushButton>(this, 3132, QStringLiteral("..."));
  AddRow(chooseDownload);
  AddEdit(1433, tr("return code"), model.downloadResult, true, true);
  auto* upload = NewControl<QLabel>(this, 1610);
  AddRow(upload, tr("Post upload notification"));
  auto* pickUpload = NewControl<QPushButton>(this, 3133, QStringLiteral("..."));
  AddRow(pickUpload);
  auto* download = NewControl<QLabel>(this, 1608);
  AddRow(download, tr("Post download notification"));
  auto* pickDownload = NewControl<QPushButton>(this, 3134, QStringLiteral("..."));
  AddRow(pickDownload);
  // The text goes through tr without arg, so %1 and %2 stay visible as literal placeholders.
  AddRow(NewControl<QLabel>(this, 3136, tr(kHelp)));
  AddBinding([upload, download, &model](bool save) {
    // The descriptions are labels the user cannot edit, so they are only shown and never read
    // back.
    if (save) return;
    ::Exchange(upload, model.uploadDescription);
    ::Exchange(download, model.downloadDescription);
  });
  // The constructor's picker has been moved from by now, so the member is the one to test; without
  // a picker both buttons stay disabled.
  pickUpload->setEnabled(static_cast<bool>(picker_));
  pickDownload->setEnabled(static_cast<bool>(picker_));

  // Without the first Exchange, text typed since the last one would be overwritten by the model's
  // older values when the second one refreshes the controls.
  const auto run = [this](const std::function<void()>& handler) {
    Exchange(true);
    handler();
    Exchange(false);
  };
  connect(chooseUpload, &QPushButton::clicked, this,
          [run, this, &model] { run([&] { model.OnChooseUploadCommand(prompter_); }); });
  connect(chooseDownload, &QPushButton::clicked, this,
          [run, this, &model] { run([&] { model.OnChooseDownloadCommand(prompter_); }); });
  connect(pickUpload, &QPushButton::clicked, this, [run, this, &model, &store] {
    run([&] { model.OnPickUploadNotification(store, picker_); });
  });
  connect(pickDownload, &QPushButton::clicked, this, [run, this, &model, &store] {
    run([&] { model.OnPickDownloadNotification(store, picker_); });
  });
  Finish([this, &model] { return Passes(model.Check()); });
}
