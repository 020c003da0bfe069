/*
 * Shows a crash message and a countdown line, and lets the model set the pace: Step asks it for
 * the next wait, shows its line and starts the single-shot timer again, until the model returns no
 * wait and the dialog accepts.
 */
#include "gui/widgets/CDlgServerDumpWidget.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "gui/widgets/CDlgServerRestartWidget.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/QtText.h"

CDlgServerDumpWidget::CDlgServerDumpWidget(CRegFuncSrvr& store, DialogPrompter& prompter,
                                           CUService& service, SystemActions& actions,
                                           const std::string& message, const std::string& title,
                                           QWidget* parent)
    : QDialog(parent), model_(store, prompter, service, actions) {
  setObjectName(QStringLiteral("CDlgServerDump"));
  model_.message = message;
  model_.title = title;
  setWindowTitle(ToQ(model_.title));
  auto* text = NewControl<QLabel>(this, 1375, ToQ(model_.message));
  text->setWordWrap(true);
  countdown_ = NewControl<QLabel>(this, 1376);
  auto* options = NewControl<QPushButton>(this, 3, tr("Options"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(countdown_);
  layout->addLayout(OkCancelRow(this, [this] { accept(); }, {options}));

  // The options dialog runs its own event loop, in which timer_ still fires, so the countdown goes
  // on while it is open.
  connect(options, &QPushButton::clicked, this, [this, &store, &prompter] {
    CDlgServerRestartWidget restart(store, prompter, this);
    (void)restart.exec();
  });
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
  // OnInitDialog() runs before the line is read; the first step then comes kTick later.
  model_.OnInitDialog();
  countdown_->setText(ToQ(model_.countdownLine));
  timer_.start(CDlgServerDump::kTick);
}

void CDlgServerDumpWidget::Step() {
  const std::optional<std::chrono::milliseconds> next = model_.Step();
  countdown_->setText(ToQ(model_.countdownLine));
  if (!next) {
    timer_.stop();
    accept();
    return;
  }
  // After StopTimer() the caller runs the steps by hand, and such a step must not start the timer
  // again.
  if (timed_) timer_.start(*next);
}

void CDlgServerDumpWidget::StopTimer() {
  timed_ = false;
  timer_.stop();
}
