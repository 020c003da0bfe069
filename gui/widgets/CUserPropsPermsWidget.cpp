/*
 * Shows a list of folder rules and, below it, one check box for each right of the selected rule.
 * The model holds the rules and the selection; the handlers pass each change to it at once and
 * then redraw from it, so the widgets never hold rule data of their own. ShowRows rebuilds the
 * list and ends with ShowBoxes, while a mere change of selection needs only ShowBoxes.
 */
#include "gui/widgets/CUserPropsPermsWidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

namespace {

struct RightBox {
  int id;
  const char* text;
};
// By position in the rights text.
constexpr std::array<RightBox, CUserPropsPerms::kRights> kRightBoxes{
    {{1180, "Read"},
     {1181, "Write"},
     {1182, "Append"},
     {1183, "Delete"},
     {1184, "Execute"},
     {1187, "List"},
     {1190, "Create"},
     {1191, "Remove"},
     {1188, "Inhert rules for sub dirs"}}};
// Positions of the file rights (the rest are folder rights).
constexpr size_t kFileRights = 5;

}  // namespace

CUserPropsPermsWidget::CUserPropsPermsWidget(CUserPropsPerms& model, DialogPrompter& prompter,
                                             QWidget* parent)
    : CPropsPage("CUserPropsPerms", parent), model_(model), prompter_(prompter) {
  list_ = NewControl<QTreeWidget>(this, 1227);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({tr("Path"), tr("Access")});
  list_->setColumnWidth(0, 100);
  list_->setColumnWidth(1, 200);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  auto* add = NewControl<QPushButton>(this, 1189, tr("&Add"));
  delete_ = NewControl<QPushButton>(this, 1192, tr("&Delete"));
  manual_ = NewControl<QLineEdit>(this, 1410);
  auto* rights = new QGridLayout;
  rights->addWidget(new QLabel(tr("File Permissions:"), this), 0, 0);
  rights->addWidget(new QLabel(tr("Directory Permissions:"), this), 0, 1);
  for (size_t i = 0; i < kRightBoxes.size(); ++i) {
    boxes_[i] = NewControl<QCheckBox>(this, kRightBoxes[i].id, tr(kRightBoxes[i].text));
    const bool file = i < kFileRights;
    // The first five boxes go in column 0 and the rest restart at the top of column 1: i = 4 lands
    // in row 5, column 0, and i = 5 in row 1, column 1.
    rights->addWidget(boxes_[i], 1 + static_cast<int>(file ? i : i - kFileRights), file ? 0 : 1);
    // With clicked, the setChecked calls in ShowBoxes do not come back here as edits.
    connect(boxes_[i], &QCheckBox::clicked, this, [this, i](bool checked) {
      model_.SetBox(i, checked);
      ShowRows();
    });
  }
  copyAllowed_ = NewControl<QCheckBox>(this, 3124, tr("Allow file duplication"));
  // A group hides the box, but it must still exist because Exchange uses it in both cases.
  copyAllowed_->setVisible(!model_.ForGroup());

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Directory Access"), this));
  layout->addWidget(list_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(delete_);
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addWidget(new QLabel(tr("Enter path or share manually:"), this));
  layout->addWidget(manual_);
  layout->addLayout(rights);
  layout->addWidget(copyAllowed_);

  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    // List positions double as model row indexes, which works because ShowRows adds the rows in
    // model order; -1 means no selection.
    model_.Select(selected.isEmpty() ? -1 : list_->indexOfTopLevelItem(selected.front()));
    ShowBoxes();
  });
  connect(add, &QPushButton::clicked, this, [this] {
    model_.OnAdd(FromQ(manual_->text()), prompter_);
    ShowRows();
  });
  connect(delete_, &QPushButton::clicked, this, [this] {
    model_.OnDelete();
    ShowRows();
  });
}

void CUserPropsPermsWidget::Exchange(bool save) {
  ::Exchange(copyAllowed_, model_.copyAllowed, save);
  // Nothing more is needed on save, as the rules are already in the model.
  if (!save) ShowRows();
}

void CUserPropsPermsWidget::ShowRows() {
  // Without the blocker, clearing the list could report an empty selection, and the handler would
  // reset the model's selection to -1 before it is restored below.
  const QSignalBlocker blocker(list_);
  list_->clear();
  for (const CUserPropsPerms::Row& row : model_.Rows()) {
    list_->addTopLevelItem(new QTreeWidgetItem(QStringList{ToQ(row.folder), ToQ(row.rights)}));
  }
  if (model_.Selected() >= 0) list_->topLevelItem(model_.Selected())->setSelected(true);
  // Needed explicitly, since the blocked signal cannot trigger it.
  ShowBoxes();
}

void CUserPropsPermsWidget::ShowBoxes() {
  delete_->setEnabled(model_.Selected() >= 0);
  for (size_t i = 0; i < boxes_.size(); ++i) boxes_[i]->setChecked(model_.Boxes()[i] != 0);
}
