/*
 * Shows the state that model_ keeps and hands user actions to it, or opens one of the dialogs in
 * dialogs_. Reports come in through the observer methods, possibly on another thread; Queue()
 * posts them to the window's thread, where the model takes each one first and the controls are
 * then filled from the model. closing_ stops further posts once the window is ending. The controls
 * must exist before the model is initialised, as the constructor fills them straight afterwards.
 */
#include "gui/widgets/CserverDlgWidget.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMetaObject>
#include <QShortcut>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "gui/widgets/Controls.h"
#include "gui/widgets/QtText.h"

#ifndef KEST_HELP_ADDRESS
#error KEST_HELP_ADDRESS is set by the build
#endif

// The order matters: the window icon is set before BuildTray() reads it, and the controls are
// built before Connect() uses them. The model receives this window as its observer, so reports may
// arrive from OnInitDialog() on; they wait in the event queue until the constructor is done.
CserverDlgWidget::CserverDlgWidget(CserverApp& app, DialogPrompter& prompter,
                                   MainWindowDialogs dialogs, bool startAtOnce,
                                   MainWindowTimes times, QWidget* parent)
    : QDialog(parent), dialogs_(std::move(dialogs)), model_(app, prompter, *this, times) {
  setObjectName(QStringLiteral("CserverDlg"));
  setWindowTitle(ToQ(CserverDlg::kTitle));
  setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  // A window not yet shown gets its resize event when it is about to be shown, so resizeEvent()
  // finds logView_ already built although this line comes first.
  resize(760, 560);
  BuildControls();
  BuildTray();
  Connect();
  // Without a service dialog the core keeps whatever it had. The callback reads dialogs_ and this
  // window when it runs, so it must not be called after the window is gone.
  if (dialogs_.service) {
    model_.Core().SetServiceDialog([this] { return dialogs_.service(this); });
  }

  // The flag goes in before OnInitDialog() and is read back from the model after it, so a change
  // made there counts.
  model_.startAtOnce = startAtOnce;
  model_.OnInitDialog();
  Exchange(autoStart_, model_.autoStart, false);
  Exchange(viewActivity_, model_.viewActivity, false);
  Exchange(serviceUser_, model_.serviceUser, false);
  // The click is posted, not made here, so reports posted during OnInitDialog() are handled first
  // and may set the button's state. click() does nothing on a disabled button.
  if (model_.startAtOnce) Queue([this] { startStop_->click(); });
}

// closing_ is set first here, so reports made while the model stops are dropped instead of being
// posted to a window that is being destroyed. After OnQuit() or OnQuitInstance() this is the
// model's second OnQuit() call, which it has to bear.
CserverDlgWidget::~CserverDlgWidget() {
  closing_ = true;
  model_.OnQuit();
}

// Creates the controls first and lays them out afterwards, as the order of creation differs from
// the order on screen. The numbers become object names such as "c1092", by which tests find the
// controls, so changing one breaks such a lookup.
void CserverDlgWidget::BuildControls() {
  startStop_ = NewControl<QPushButton>(this, 1092, tr("&Start"));
  setup_ = NewControl<QPushButton>(this, 1139, tr("Se&tup"));
  accessRules_ = NewControl<QPushButton>(this, 1137, tr("Access Rules"));
  service_ = NewControl<QPushButton>(this, 1251, tr("Start servi&ce"));
  quit_ = NewControl<QPushButton>(this, 1, tr("&Quit"));
  quit_->setDefault(true);
  settings_ = NewControl<QToolButton>(this, 3137);
  settings_->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  settings_->setIconSize(QSize(16, 16));
  settings_->setToolTip(tr("Global Settings"));
  autoStart_ = NewControl<QCheckBox>(this, 1236, tr("Auto start (service)"));
  // The service runs as the account that installs it: the account fields stay hidden.
  auto* userLabel = NewControl<QLabel>(this, 1249, tr("User:"));
  serviceUser_ = NewControl<QLineEdit>(this, 1246);
  auto* passwordLabel = NewControl<QLabel>(this, 1250, tr("Password:"));
  servicePassword_ = NewControl<QLineEdit>(this, 1248);
  servicePassword_->setEchoMode(QLineEdit::Password);
  for (QWidget* hidden :
       std::initializer_list<QWidget*>{userLabel, serviceUser_, passwordLabel, servicePassword_})
    hidden->hide();
  domainFilter_ = NewControl<QComboBox>(this, 1138);
  domainFilter_->setMinimumContentsLength(20);
  activity_ = NewControl<QTreeWidget>(this, 1140);
  activity_->setRootIsDecorated(false);
  activity_->setSelectionBehavior(QAbstractItemView::SelectRows);
  activity_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  activity_->setContextMenuPolicy(Qt::CustomContextMenu);
  QStringList titles;
  for (const CserverDlg::Column& column : CserverDlg::kColumns) titles << ToQ(column.title);
  activity_->setHeaderLabels(titles);
  // Stretching is off so that the last column keeps the width set for it below.
  activity_->header()->setStretchLastSection(false);
  for (int i = 0; i < static_cast<int>(CserverDlg::kColumns.size()); ++i)
    activity_->setColumnWidth(i, CserverDlg::kColumns[static_cast<size_t>(i)].width);
  viewActivity_ = NewControl<QCheckBox>(this, 1229, tr("View Activity"));
  logView_ = NewControl<QPlainTextEdit>(this, 1093);
  logView_->setReadOnly(true);
  logView_->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* help = NewControl<QLabel>(this, 1330, tr("Press F1 for help"));
  status_ = NewControl<QLabel>(this, 1595);
  kickMenu_ = new QMenu(this);
  kickMenu_->setObjectName(QStringLiteral("KickMenu"));
  QAction* kick = kickMenu_->addAction(tr("Kick"));
  kick->setObjectName(QStringLiteral("c1"));
  // The selection is read when the entry is chosen, not when the menu opens, so a report handled
  // in between can change which rows are passed.
  connect(kick, &QAction::triggered, this,
          [this] { model_.KickSelectedConnection(SelectedRows()); });

  auto* layout = new QVBoxLayout(this);
  BuildWindowMenu(layout);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {startStop_, setup_, accessRules_, service_})
    buttons->addWidget(button);
  buttons->addStretch();
  buttons->addWidget(settings_);
  buttons->addWidget(quit_);
  layout->addLayout(buttons);
  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(new QLabel(tr("View by domain"), this));
  filterRow->addWidget(domainFilter_);
  filterRow->addStretch();
  for (QWidget* widget :
       std::initializer_list<QWidget*>{userLabel, serviceUser_, passwordLabel, servicePassword_})
    filterRow->addWidget(widget);
  filterRow->addWidget(autoStart_);
  layout->addLayout(filterRow);
  // The stretch of 1 gives the list the spare height; the log view gets a fixed height in
  // resizeEvent().
  layout->addWidget(activity_, 1);
  layout->addWidget(viewActivity_);
  layout->addWidget(logView_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(help);
  bottom->addStretch();
  bottom->addWidget(status_);
  layout->addLayout(bottom);
}

void CserverDlgWidget::BuildWindowMenu(QLayout* layout) {
  auto* bar = new QMenuBar(this);
  QMenu* menu = bar->addMenu(tr("&Window"));
  menu->setObjectName(QStringLiteral("WindowMenu"));
  // An empty `run` yields a disabled entry. A disabled action is not triggered, so the empty
  // function connected to it is not called, which would throw.
  const auto add = [this, menu](int id, std::string_view text, const std::function<void()>& run) {
    QAction* action = menu->addAction(ToQ(text));
    action->setObjectName(ControlName(id));
    action->setEnabled(static_cast<bool>(run));
    connect(action, &QAction::triggered, this, run);
    return action;
  };
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    add(CserverDlg::kMenuMinimizeToTray, "Minimize to &tray", [this] { MinimizeToTray(); });
    menu->addSeparator();
  }
  // Passes a missing dialog on as an empty function so that `add` disables its entry. Wrapping it
  // without this test would give a function that is never empty, and the entry would look usable.
  const auto launcher = [this](const MainWindowDialogs::Run& run) -> std::function<void()> {
    if (!run) return {};
    return [this, run] { Launch(run); };
  };
  add(CserverDlg::kMenuGlobalSettings, "Global &Settings", launcher(dialogs_.globalSettings));
  menu->addSeparator();
  add(CserverDlg::kMenuAbout, "&About server...", launcher(dialogs_.about));
  layout->setMenuBar(bar);
}

void CserverDlgWidget::BuildTray() {
  // tray_ stays null on a desktop without a tray, so each later use has to test it.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  // The icon is created hidden; MinimizeToTray() shows it.
  tray_ = new QSystemTrayIcon(windowIcon(), this);
  tray_->setObjectName(QStringLiteral("Tray"));
  trayMenu_ = new QMenu(this);
  QAction* restore = trayMenu_->addAction(tr("Restore"));
  restore->setObjectName(ControlName(CserverDlg::kTrayRestore));
  trayMenu_->addSeparator();
  QAction* shutdown = trayMenu_->addAction(tr("Shutdown"));
  shutdown->setObjectName(ControlName(CserverDlg::kTrayShutdown));
  tray_->setContextMenu(trayMenu_);
  // The menu's Restore takes the icon away with it, while a double click on the icon brings the
  // window back and leaves the icon in place.
  connect(restore, &QAction::triggered, this, [this] { RestoreFromTray(true); });
  connect(shutdown, &QAction::triggered, this, [this] { OnQuit(); });
  connect(tray_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) RestoreFromTray(false);
          });
}

void CserverDlgWidget::Connect() {
  connect(startStop_, &QPushButton::clicked, this, [this] { model_.OnStartStop(); });
  connect(service_, &QPushButton::clicked, this, [this] { model_.OnServiceButton(); });
  connect(quit_, &QPushButton::clicked, this, [this] { OnQuit(); });
  // The model hears of Setup before the dialog opens, whether or not the dialog changes anything.
  connect(setup_, &QPushButton::clicked, this, [this] {
    model_.OnSetup();
    Launch(dialogs_.setup);
  });
  connect(accessRules_, &QPushButton::clicked, this, [this] { Launch(dialogs_.accessRules); });
  connect(settings_, &QToolButton::clicked, this, [this] { Launch(dialogs_.globalSettings); });
  setup_->setEnabled(static_cast<bool>(dialogs_.setup));
  accessRules_->setEnabled(static_cast<bool>(dialogs_.accessRules));
  settings_->setEnabled(static_cast<bool>(dialogs_.globalSettings));
  // Clicks only: filling the boxes is no change.
  connect(autoStart_, &QCheckBox::clicked, this, [this] {
    // The box must be read into the model before the handler, which otherwise would work on the
    // state from before the click. The same holds for "View Activity" below.
    Exchange(autoStart_, model_.autoStart, true);
    model_.OnAutoStart();
  });
  connect(viewActivity_, &QCheckBox::clicked, this, [this] {
    Exchange(viewActivity_, model_.viewActivity, true);
    model_.OnViewActivity();
  });
  connect(domainFilter_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Refilling the box also changes its index; filling_ keeps those changes from passing as the
    // user's choice.
    if (!filling_) model_.OnViewByDomain(index);
  });
  connect(activity_, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { OnActivityRightClick(position); });
  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  connect(help, &QShortcut::activated, this,
          [] { QDesktopServices::openUrl(QUrl(QStringLiteral(KEST_HELP_ADDRESS))); });
}

// Opens a dialog with this window as its parent; a missing one is skipped.
void CserverDlgWidget::Launch(const MainWindowDialogs::Run& run) {
  if (run) run(this);
}

// May be called from any thread: closing_ is atomic and a queued invocation runs on the thread
// this object lives in. Even a call from the window's own thread is delayed, so callers can't
// count on its effect at return. Calls posted before closing_ was set can still run while the
// event loop turns; Qt discards those left when the window is destroyed.
void CserverDlgWidget::Queue(std::function<void()> call) {
  if (closing_) return;
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void CserverDlgWidget::OnLogLine(long domainNumber, const std::string& text, bool raw) {
  // The text is captured by value because the caller's string may be gone when the call runs. The
  // other reports copy their arguments for the same reason.
  Queue([this, domainNumber, text, raw] {
    ShowLogChange(model_.OnLogLine(domainNumber, text, raw));
  });
}

void CserverDlgWidget::OnActivityRows(const std::vector<ActivityRow>& rows) {
  Queue([this, rows] {
    model_.OnActivityRows(rows);
    ShowRows();
  });
}

void CserverDlgWidget::OnStatusText(const std::string& text) {
  Queue([this, text] {
    model_.OnStatusText(text);
    status_->setText(ToQ(model_.StatusText()));
  });
}

void CserverDlgWidget::OnDomainFilterEntries(const std::vector<DomainFilterEntry>& entries) {
  Queue([this, entries] {
    model_.OnDomainFilterEntries(entries);
    // clear(), the first addItem() and setCurrentIndex() can each signal a new index, so the guard
    // spans them all. The first entry ends up selected, or none (-1) when the list is empty, and
    // OnViewByDomain() is not called for it.
    filling_ = true;
    domainFilter_->clear();
    for (const DomainFilterEntry& entry : model_.DomainFilterEntries())
      domainFilter_->addItem(ToQ(entry.text));
    domainFilter_->setCurrentIndex(domainFilter_->count() > 0 ? 0 : -1);
    filling_ = false;
  });
}

void CserverDlgWidget::OnButtons(const MainWindowButtons& buttons) {
  Queue([this, buttons] {
    model_.OnButtons(buttons);
    ShowButtons();
  });
}

// Takes the whole button state from the model each time, so no control depends on what an earlier
// report left.
void CserverDlgWidget::ShowButtons() {
  const MainWindowButtons& buttons = model_.Buttons();
  startStop_->setText(ToQ(buttons.startStopText));
  startStop_->setEnabled(buttons.startStopEnabled);
  viewActivity_->setEnabled(buttons.viewActivityEnabled);
  domainFilter_->setEnabled(buttons.domainFilterEnabled);
  service_->setText(ToQ(buttons.serviceText));
  service_->setEnabled(buttons.serviceEnabled);
  serviceUser_->setEnabled(buttons.serviceAccountEnabled);
  servicePassword_->setEnabled(buttons.serviceAccountEnabled);
}

// Normally just the new text is inserted, which spares a long log from being rebuilt with each
// line. Once the model has trimmed its log, the view holds text the model no longer has and is set
// again from LogText().
void CserverDlgWidget::ShowLogChange(const MainLogView::Change& change) {
  if (change.trimmed) {
    logView_->setPlainText(ToQ(model_.LogText()));
  } else {
    // Text goes in at the cursor, which the user may have moved, and would replace a selection;
    // moving to the end avoids both. insertPlainText() adds no line break, so breaks must be part
    // of the text.
    logView_->moveCursor(QTextCursor::End);
    logView_->insertPlainText(ToQ(change.appended));
  }
  // Needed in both cases, since setPlainText() puts the cursor back at the start.
  logView_->moveCursor(QTextCursor::End);
  logView_->ensureCursorVisible();
}

std::vector<int> CserverDlgWidget::SelectedRows() const {
  std::vector<int> rows;
  for (QTreeWidgetItem* item : activity_->selectedItems())
    rows.push_back(activity_->indexOfTopLevelItem(item));
  // Qt promises no order for selectedItems(), so the rows are sorted to come out from top to
  // bottom.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Fits the list to the model's rows by reusing its items instead of clearing it. Surplus items go
// first, then each row fills its item, with new items added at the end.
void CserverDlgWidget::ShowRows() {
  std::vector<ActivityRowKey> selected;
  for (const int row : SelectedRows()) {
    if (const std::optional<ActivityRow> kept = model_.KickTarget({row}))
      selected.push_back(kept->key);
  }
  const std::vector<ActivityRow>& rows = model_.Rows();
  // Taking an item hands it to the caller, so it must be deleted. With 5 items and 3 rows, items 4
  // and 3 go and 0 to 2 are reused; with 3 items and 5 rows nothing is removed here and the loop
  // below adds two.
  while (activity_->topLevelItemCount() > static_cast<int>(rows.size()))
    delete activity_->takeTopLevelItem(activity_->topLevelItemCount() - 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    const ActivityRow& row = rows[i];
    QTreeWidgetItem* item = activity_->topLevelItem(static_cast<int>(i));
    if (item == nullptr) {
      item = new QTreeWidgetItem;
      activity_->addTopLevelItem(item);
    }
    // The order must match CserverDlg::kColumns, which supplies the headings, and the count must
    // match the 6 in the loop below.
    const std::string* texts[] = {&row.address,   &row.domain, &row.user,
                                  &row.connected, &row.action, &row.command};
    for (int column = 0; column < 6; ++column) item->setText(column, ToQ(*texts[column]));
    bool keep = false;
    for (const ActivityRowKey& key : selected) keep = keep || key == row.key;
    item->setSelected(keep);
  }
}

// The model decides whether the selection can be kicked; if not, no menu appears. The position is
// relative to the list's viewport, not to the list with its header, hence the mapping. popup()
// returns at once, so reports go on being handled while the menu is open.
void CserverDlgWidget::OnActivityRightClick(const QPoint& position) {
  if (!model_.KickTarget(SelectedRows())) return;
  kickMenu_->popup(activity_->viewport()->mapToGlobal(position));
}

// Without a tray icon the window stays as it is, since hiding it would leave the user no icon to
// bring it back.
void CserverDlgWidget::MinimizeToTray() {
  if (tray_ == nullptr) return;
  showMinimized();
  hide();
  tray_->show();
}

// showNormal() undoes both the hiding and the minimising of MinimizeToTray(); raising and
// activating then bring the window in front of others.
void CserverDlgWidget::RestoreFromTray(bool removeIcon) {
  showNormal();
  raise();
  activateWindow();
  if (removeIcon && tray_ != nullptr) tray_->hide();
}

void CserverDlgWidget::OnShowInstance() {
  RestoreFromTray(false);
}

// Unlike OnQuit(), this neither reads the auto start box back nor calls the model's
// DestroyWindow(). closing_ is still false while the model stops, so reports made then are still
// posted.
void CserverDlgWidget::OnQuitInstance() {
  model_.OnQuit();
  closing_ = true;
  if (tray_ != nullptr) tray_->hide();
  QDialog::done(QDialog::Accepted);
}

// The model stops first; then the box is read into it, so that DestroyWindow() finds the current
// state. done() comes last, as it hides the window and ends its exec() loop.
void CserverDlgWidget::OnQuit() {
  model_.OnQuit();
  Exchange(autoStart_, model_.autoStart, true);
  model_.DestroyWindow();
  closing_ = true;
  if (tray_ != nullptr) tray_->hide();
  QDialog::done(QDialog::Accepted);
}

// QDialog would answer Escape with reject(), hiding the window without going through OnQuit().
// Other keys go on to QDialog, which handles Enter for the default button.
void CserverDlgWidget::keyPressEvent(QKeyEvent* event) {
  // Escape never closes the window.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// The event is ignored because OnQuit() ends the window itself through done(). The test of
// closing_ keeps a close request that comes after quitting from starting it again.
void CserverDlgWidget::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (!closing_) OnQuit();
}

// The log's height follows from the window's size; when the model gives none, the last fixed
// height stays.
void CserverDlgWidget::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (const std::optional<int> logHeight = CserverDlg::LogViewHeight(width(), height()))
    logView_->setFixedHeight(*logHeight);
}
