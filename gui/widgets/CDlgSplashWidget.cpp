#include "gui/widgets/CDlgSplashWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/widgets/CCHyperLink.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

namespace {

constexpr int kTickMs = 1000;

}  // namespace

CDlgSplashWidget::CDlgSplashWidget(int secondsToShow, QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint), model_(secondsToShow) {
  setObjectName(QStringLiteral("CDlgSplash"));
  // The labels below copy the model's lines, so the model must fill them first.
  model_.OnInitDialog();
  auto* title = new QLabel(QStringLiteral("Kest FTP Server"), this);
  QFont big = title->font();
  big.setPointSize(big.pointSize() * 2);
  big.setBold(true);
  title->setFont(big);
  auto* copyright = NewControl<QLabel>(this, 1037, ToQ(model_.copyrightLine));
  auto* version = NewControl<QLabel>(this, 1040, ToQ(model_.versionLine));
  link_ = NewControl<CCHyperLink>(this, 1042);
  link_->SetLinkColors();
  link_->SetUrl(ToQ(model_.webAddress));
  countdown_ = NewControl<QLabel>(this, 1043);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(link_);
  bottom->addStretch();
  bottom->addWidget(countdown_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title);
  layout->addWidget(version);
  layout->addWidget(copyright);
  layout->addLayout(bottom);
  connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
  // The timer fires once exec() runs the event loop; countdown_ is first set from the model at the
  // first tick, not here.
  timer_.start(kTickMs);
}

void CDlgSplashWidget::OnTimer() {
  // True means the time is up: the dialog closes and the countdown line is not updated again.
  if (model_.OnTimer()) {
    timer_.stop();
    accept();
    return;
  }
  countdown_->setText(ToQ(model_.countdown));
}

void ShowSplash(int seconds, QWidget* parent) {
  CDlgSplashWidget splash(seconds, parent);
  (void)splash.exec();
}
