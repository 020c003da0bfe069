#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <vector>

// Base of the pages a tree-driven dialog shows beside its tree; the page's objectName is its
// class name. Exchange moves the model's values into the controls, or with `save` back.
class CPropsPage : public QWidget {
public:
  CPropsPage(const char* className, QWidget* parent);
  virtual void Exchange(bool save) = 0;
};

// A dialog whose tree selects its pages. A page is made the first time its item is selected,
// placed right of the tree (x 140, y 12, width - 145, height - 62); Tab walks the page's controls
// and then leaves for OK.
class PropsTreeDialog : public QDialog {
public:
  using PageFactory = std::function<CPropsPage*(QWidget* parent)>;

  PropsTreeDialog(const char* className, const QString& caption, int treeId, QWidget* parent);

  void AddPage(const QString& title, PageFactory factory);
  void SelectPage(int index);
  // Null while the page was never selected.
  [[nodiscard]] CPropsPage* Page(int index) const { return pages_[index].page; }
  [[nodiscard]] QTreeWidget* Tree() const { return tree_; }

protected:
  // A page got its window.
  virtual void PageMade(int index) = 0;
  // OK after every made page saved into the model: true closes the dialog.
  virtual bool Accept() = 0;

private:
  struct Slot {
    PageFactory factory;
    CPropsPage* page = nullptr;
  };
  void OnOk();

  QTreeWidget* tree_;
  QPushButton* ok_;
  std::vector<Slot> pages_;
  int current_ = -1;
};
