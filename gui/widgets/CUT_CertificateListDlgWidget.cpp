/*
 * Shows certificate stores in a tree and the selected store's certificates in a list, with the
 * state kept in a model. Selections, header clicks and menu commands go to the model first; where
 * the rows may have changed, FillList then rebuilds the list from it. Closing normally passes
 * through done, which reports the result to the model.
 */
#include "gui/widgets/CUT_CertificateListDlgWidget.h"

#include <QHeaderView>
#include <QSplitter>
#include <QVBoxLayout>

#include "gui/widgets/CertificateDialogs.h"
#include "gui/widgets/CertificateViewWidget.h"
#include "gui/widgets/Controls.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/QtText.h"

namespace {

constexpr int kTreeWidth = 210;
// Shares of the list's width per column, in tenths.
constexpr int kColumnTenths[] = {3, 3, 2, 2};

}  // namespace

CUT_CertificateListDlgWidget::CUT_CertificateListDlgWidget(DialogPrompter& prompter,
                                                           TextViewer& viewer,
                                                           const std::filesystem::path& certFolder,
                                                           int mode, QWidget* parent)
    : QDialog(parent), model_(prompter) {
  setObjectName(QStringLiteral("CUT_CertificateListDlg"));
  setWindowTitle(tr("Certificate list"));
  setSizeGripEnabled(true);
  resize(760, 420);
  model_.mode = mode;
  model_.SetViewer([this](const std::string& title, const std::string& text) {
    CertificateViewWidget view(title, text, this);
    view.exec();
  });
  // The wizard starts later from the menu, so certFolder is copied into the callback; prompter and
  // viewer are kept by reference and must outlive the dialog.
  model_.SetRequestWizard([this, &prompter, &viewer, certFolder](uint32_t flags) {
    (void)RunCertRequestWizard(this, prompter, viewer, certFolder, flags);
  });

  tree_ = NewControl<QTreeWidget>(this, 1678);
  tree_->setHeaderHidden(true);
  list_ = NewControl<QTreeWidget>(this, 1099);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({tr("Issued To"), tr("Issued By"), tr("Expire Date"), tr("Public Key")});
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The header emits sectionClicked only when its sections are clickable.
  list_->header()->setSectionsClickable(true);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* splitter = NewControl<QSplitter>(this, 1101, Qt::Horizontal);
  splitter->addWidget(tree_);
  splitter->addWidget(list_);
  splitter->setSizes({kTreeWidth, width() - kTreeWidth});
  QPushButton* ok = nullptr;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter);
  layout->addLayout(OkCancelRow(this, ok, tr("OK")));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  // At the initial width of 760 this gives 760 - 210 - 40 = 510, so the columns get 153, 153, 102
  // and 102.
  const int listWidth = width() - kTreeWidth - 40;
  for (int column = 0; column < CUT_CertificateListDlg::kColumnCount; ++column)
    list_->setColumnWidth(column, listWidth * kColumnTenths[column] / 10);

  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // The item carries its index in the model's flat Tree() list, since its position in the widget
    // is relative to its parent.
    model_.OnStoreSelected(item == nullptr ? -1 : item->data(0, Qt::UserRole).toInt());
    FillList();
  });
  connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    model_.SelectRow(item == nullptr ? -1 : list_->indexOfTopLevelItem(item));
  });
  connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    model_.OnColumnClick(column);
    FillList();
  });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { DoubleClicked(); });
  // Queued: the menu's Refresh and Delete refill the list.
  connect(
      list_, &QWidget::customContextMenuRequested, this,
      [this](const QPoint& at) {
        QMenu* menu = MakeContextMenu();
        if (menu == nullptr) return;
        menu->exec(list_->viewport()->mapToGlobal(at));
        // The menu is a child of the dialog, so without this it would stay until the dialog is
        // destroyed.
        delete menu;
      },
      Qt::QueuedConnection);

  model_.OnInit();
  FillTree();
  FillList();
}

void CUT_CertificateListDlgWidget::FillTree() {
  // Without the blocker, clear and setCurrentItem could call OnStoreSelected in the middle of the
  // fill.
  const QSignalBlocker blocker(tree_);
  tree_->clear();
  QTreeWidgetItem* location = nullptr;
  const std::vector<CUT_CertificateListDlg::TreeItem>& items = model_.Tree();
  for (size_t i = 0; i < items.size(); ++i) {
    // The flat list becomes two levels: a level 1 item goes to the root and later ones go under it
    // until the next level 1. Levels 1, 2, 2, 1, 2 give two roots, with two children and one
    // child. Items before the first level 1 also go to the root.
    auto* item = items[i].level == 1 || location == nullptr ? new QTreeWidgetItem(tree_)
                                                            : new QTreeWidgetItem(location);
    item->setText(0, ToQ(items[i].text));
    item->setData(0, Qt::UserRole, static_cast<int>(i));
    if (items[i].level == 1) location = item;
    if (static_cast<int>(i) == model_.SelectedTreeItem()) tree_->setCurrentItem(item);
  }
  tree_->expandAll();
}

void CUT_CertificateListDlgWidget::FillList() {
  // Clearing would otherwise signal a null current item and pass -1 to SelectRow, losing the mark
  // restored below.
  const QSignalBlocker blocker(list_);
  list_->clear();
  for (const CUT_CertificateListDlg::Row& row : model_.Rows()) {
    QStringList texts;
    for (const std::string& text : row.texts) texts << ToQ(text);
    list_->addTopLevelItem(new QTreeWidgetItem(texts));
  }
  if (model_.SelectionMark() >= 0)
    list_->setCurrentItem(list_->topLevelItem(model_.SelectionMark()));
}

QMenu* CUT_CertificateListDlgWidget::MakeContextMenu() {
  const CUT_CertificateListDlg::Menu shape = model_.ContextMenu();
  if (!shape.shown) return nullptr;
  auto* menu = new QMenu(this);
  menu->addAction(tr("&Refresh"), this, [this] {
    model_.OnRefresh();
    FillList();
  });
  menu->addSeparator();
  menu->addAction(tr("&View"), this, [this] { model_.OnView(); })->setEnabled(shape.canView);
  if (shape.showDelete) {
    menu->addAction(tr("&Delete"), this,
                    [this] {
                      model_.OnDelete();
                      FillList();
                    })
        ->setEnabled(shape.canView);
  }
  if (shape.showRequest) {
    menu->addSeparator();
    menu->addAction(tr("&Certificate Request"), this, [this] { model_.OnCertificateRequest(); });
  }
  return menu;
}

void CUT_CertificateListDlgWidget::DoubleClicked() {
  // The qualified call skips this class's done, so EndWithResult is not called from here.
  if (model_.OnDoubleClick()) QDialog::done(QDialog::Accepted);
}

void CUT_CertificateListDlgWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  // Double-clicks that no child widget handles arrive here; in selection mode they count like one
  // on a list row.
  if (model_.mode == CUT_CertificateListDlg::kSelect) DoubleClicked();
  QDialog::mouseDoubleClickEvent(event);
}

void CUT_CertificateListDlgWidget::done(int result) {
  // accept and reject both end up here, so the model hears the outcome before the dialog closes.
  model_.EndWithResult(result == QDialog::Accepted);
  QDialog::done(result);
}
