#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <utility>

// A row with `ok` (control 1, the default button, titled `okText`) and Cancel (control 2) at its
// right; Cancel rejects the dialog, `ok` is the caller's to connect.
QHBoxLayout* OkCancelRow(QDialog* dialog, QPushButton*& ok, const QString& okText);
// The row of a dialog's OK and Cancel buttons, right-aligned after `leading`. OK runs `onOk`,
// which accepts when the dialog may end.
QHBoxLayout* OkCancelRow(QDialog* dialog, std::function<void()> onOk,
                         std::initializer_list<QWidget*> leading = {});

// Each button runs its operation of `model`, then `refresh`.
template <class Model>
void ConnectOperations(QWidget* owner, Model& model,
                       std::initializer_list<std::pair<QPushButton*, void (Model::*)()>> operations,
                       std::function<void()> refresh) {
  for (const auto& [button, operation] : operations) {
    QObject::connect(button, &QPushButton::clicked, owner, [&model, operation, refresh] {
      (model.*operation)();
      refresh();
    });
  }
}
