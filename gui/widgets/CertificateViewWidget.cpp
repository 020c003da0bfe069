/*
 * Shows a title and a block of text in a read-only dialog that ends with its Close button. The
 * constructor does the whole job: both strings are copied into Qt text, so the caller's may end
 * once it returns.
 */
#include "gui/widgets/CertificateViewWidget.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

CertificateViewWidget::CertificateViewWidget(const std::string& title, const std::string& text,
                                             QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("CertificateView"));
  setWindowTitle(ToQ(title));
  resize(640, 520);
  auto* view = NewControl<QPlainTextEdit>(this, 1);
  view->setReadOnly(true);
  // The system's fixed-width font keeps text that is lined up with spaces in its columns.
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view->setPlainText(ToQ(text));
  auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // A Close button has the reject role, so its click arrives as rejected().
  connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view);
  layout->addWidget(close);
}
