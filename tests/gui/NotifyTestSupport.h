#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "WidgetTestSupport.h"

// Answers the next modal dialog, which must be of class `name`, once its event loop runs.
inline void OnNextModal(const std::string& name, std::function<void(QWidget*)> act) {
  QTimer::singleShot(0, [name, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr) << name;
    ASSERT_EQ(modal->objectName().toStdString(), name);
    act(modal);
  });
}

// Runs the event loop until `done` holds or `ms` have passed; whether it holds.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

// Whether each button of `ids` is checked.
inline std::vector<bool> Checked(QWidget* dialog, const std::vector<int>& ids) {
  std::vector<bool> checked;
  for (const int id : ids)
    checked.push_back(dialog->findChild<QAbstractButton*>(ControlName(id))->isChecked());
  return checked;
}
