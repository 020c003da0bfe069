/*
 * Carries a crash message to the thread this object lives in, where a queued call builds the
 * countdown dialog and runs it modally. That thread's event loop must be running for the dialog to
 * appear.
 */
#include "gui/widgets/CDlgServerDumpNotice.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "gui/model/SystemActions.h"
#include "gui/widgets/CDlgServerDumpWidget.h"

// actions_ refers to the object in ownActions_, so ownActions_ must stay declared before it;
// members are initialised in declaration order.
CDlgServerDumpNotice::CDlgServerDumpNotice(CRegFuncSrvr& store, DialogPrompter& prompter,
                                           CUService& service, QObject* parent)
    : QObject(parent),
      store_(store),
      prompter_(prompter),
      service_(service),
      ownActions_(std::make_unique<LocalSystemActions>([] { QCoreApplication::quit(); })),
      actions_(*ownActions_) {}

CDlgServerDumpNotice::CDlgServerDumpNotice(CRegFuncSrvr& store, DialogPrompter& prompter,
                                           CUService& service, SystemActions& actions,
                                           QObject* parent)
    : QObject(parent), store_(store), prompter_(prompter), service_(service), actions_(actions) {}

// Defined here, where SystemActions is a complete type, as the unique_ptr's deleter needs.
CDlgServerDumpNotice::~CDlgServerDumpNotice() = default;

void CDlgServerDumpNotice::Post(std::string title, std::string text) {
  // The strings are moved into the call, as Post returns without waiting for the dialog.
  QMetaObject::invokeMethod(
      this,
      [this, title = std::move(title), text = std::move(text)] {
        CDlgServerDumpWidget dialog(store_, prompter_, service_, actions_, text, title);
        (void)dialog.exec();
      },
      Qt::QueuedConnection);
}
