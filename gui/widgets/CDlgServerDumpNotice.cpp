#include "gui/widgets/CDlgServerDumpNotice.h"

#include <QMetaObject>

#include "gui/widgets/CDlgServerDumpWidget.h"

CDlgServerDumpNotice::CDlgServerDumpNotice(CRegFuncSrvr& store, DialogPrompter& prompter,
                                           CUService& service, SystemActions& actions,
                                           QObject* parent)
    : QObject(parent), store_(store), prompter_(prompter), service_(service), actions_(actions) {}

void CDlgServerDumpNotice::Post(std::string title, std::string text) {
  QMetaObject::invokeMethod(
      this,
      [this, title = std::move(title), text = std::move(text)] {
        CDlgServerDumpWidget dialog(store_, prompter_, service_, actions_, text, title);
        (void)dialog.exec();
      },
      Qt::QueuedConnection);
}
