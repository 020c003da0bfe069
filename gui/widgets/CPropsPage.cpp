/*
 * Runs a dialog with a tree on the left and lazily made pages on the right. AddPage stores a
 * factory and a tree item under the same index; SelectPage builds the page on first use, loads it
 * and swaps it with the visible one. OK saves the made pages and then asks the subclass through
 * Accept whether to close.
 */
#include "gui/widgets/CPropsPage.h"

#include <QHeaderView>

#include "gui/widgets/Controls.h"

namespace {

// With these sizes the tree spans x 8 to 132 and a page x 140 to 715, both from y 12 to 550, above
// the OK button at y 560.
constexpr int kWidth = 720;
constexpr int kHeight = 600;

// The last control of `page` that Tab reaches, or null.
QWidget* LastTabStop(QWidget* page) {
  QWidget* last = nullptr;
  // The focus chain is a ring, so the walk stops at the first widget outside the page or back at
  // the page itself.
  for (QWidget* widget = page->nextInFocusChain(); widget != page && page->isAncestorOf(widget);
       widget = widget->nextInFocusChain()) {
    if ((widget->focusPolicy() & Qt::TabFocus) != 0) last = widget;
  }
  return last;
}

}  // namespace

CPropsPage::CPropsPage(const char* className, QWidget* parent) : QWidget(parent) {
  setObjectName(QString::fromLatin1(className));
}

PropsTreeDialog::PropsTreeDialog(const char* className, const QString& caption, int treeId,
                                 QWidget* parent)
    : QDialog(parent) {
  setObjectName(QString::fromLatin1(className));
  setWindowTitle(caption);
  setFixedSize(kWidth, kHeight);
  tree_ = NewControl<QTreeWidget>(this, treeId);
  tree_->header()->hide();
  tree_->setRootIsDecorated(false);
  tree_->setGeometry(8, 12, 124, kHeight - 62);
  ok_ = NewControl<QPushButton>(this, 1, tr("Ok"));
  ok_->setDefault(true);
  ok_->setGeometry(kWidth - 95, kHeight - 40, 85, 28);
  connect(ok_, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item != nullptr) SelectPage(tree_->indexOfTopLevelItem(item));
  });
}

void PropsTreeDialog::AddPage(const QString& title, PageFactory factory) {
  pages_.push_back({std::move(factory), nullptr});
  tree_->addTopLevelItem(new QTreeWidgetItem(QStringList{title}));
}

void PropsTreeDialog::SelectPage(int index) {
  // The test against current_ also ends the recursion: setCurrentItem below signals back into this
  // method, by then with current_ already updated.
  if (index < 0 || index >= static_cast<int>(pages_.size()) || index == current_) return;
  if (current_ >= 0) pages_[current_].page->hide();
  Slot& slot = pages_[index];
  if (slot.page == nullptr) {
    slot.page = slot.factory(this);
    slot.page->setGeometry(140, 12, kWidth - 145, kHeight - 62);
    slot.page->Exchange(false);
    if (QWidget* last = LastTabStop(slot.page)) QWidget::setTabOrder(last, ok_);
    PageMade(index);
  }
  current_ = index;
  slot.page->show();
  if (tree_->currentItem() != tree_->topLevelItem(index))
    tree_->setCurrentItem(tree_->topLevelItem(index));
}

void PropsTreeDialog::OnOk() {
  for (const Slot& slot : pages_) {
    if (slot.page != nullptr) slot.page->Exchange(true);
  }
  if (Accept()) accept();
}
