#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <QPoint>
#include <QTest>
#include <QTreeWidget>

// Counts the resets and row removals of a list's items while it lives. A list refilled from a
// handler of its own signal deletes the item Qt is still working on.
class ListResets {
public:
  explicit ListResets(const QAbstractItemView* list) {
    const QAbstractItemModel* model = list->model();
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, &context_,
                     [this] { ++count_; });
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, &context_,
                     [this] { ++count_; });
  }

  [[nodiscard]] int Count() const { return count_; }

private:
  QObject context_;  // its end ends the connections
  int count_ = 0;
};

// Clicks row `row` of `list` with the mouse (a double click when `twice`: press, release, double
// click, release, as a window system sends them); how often the list's items were reset or removed
// while the click was handled.
inline int ResetsDuringClick(QTreeWidget* list, int row, bool twice) {
  const ListResets resets(list);
  QWidget* viewport = list->viewport();
  const QPoint at = list->visualItemRect(list->topLevelItem(row)).center();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
  if (twice) {
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
  }
  return resets.Count();
}
