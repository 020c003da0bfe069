#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "GuiTestSupport.h"
#include "gui/widgets/CUserPropsWidget.h"
#include "gui/widgets/Controls.h"

// GuiStoreTest with the application object the widgets need (QT_QPA_PLATFORM=offscreen).
class WidgetTest : public GuiStoreTest {
protected:
  // The control of `window` named for `id`; fails the test when missing.
  template <class T>
  static T* Control(QWidget* window, int id) {
    T* control = window->findChild<T*>(ControlName(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
  }

  // Runs `action` on the modal dialog of that object name as soon as it is shown.
  static void WhenShown(const QString& name, std::function<void(QWidget*)> action) {
    auto* timer = new QTimer(QApplication::instance());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, name, action] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || modal->objectName() != name) return;
      timer->stop();
      timer->deleteLater();
      action(modal);
    });
    timer->start();
  }

  // The user dialog for `user` (a new user when `newUser`), shown on page `page`.
  std::unique_ptr<CUserPropsWidget> ShowUserDialog(CSUser& user, bool newUser, int page) {
    auto dialog = std::make_unique<CUserPropsWidget>(*store_, prompter_, user, newUser);
    dialog->show();
    dialog->SelectPage(page);
    return dialog;
  }

  int argc_ = 1;
  char name_[16] = "gui_tests";
  char* argv_[2] = {name_, nullptr};
  QApplication app_{argc_, argv_};
};
