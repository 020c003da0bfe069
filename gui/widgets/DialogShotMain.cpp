// kest-dialog-shot --dialog CLASS [--domain ID] [--user ID] --png FILE
//
// Opens the site of KEST_HOME, shows one dialog, grabs its window from the screen into a PNG and
// exits 0; 2 for an unknown class or wrong arguments, 1 without a display or when the picture
// could not be taken.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gui/widgets/DialogRegistry.h"
#include "gui/widgets/GuiDisplay.h"
#include "gui/widgets/QtPrompter.h"
#include "platform/DisplayPlatform.h"
#include "platform/GuiLeakSuppressions.h"
#include "store/CRegFuncSrvr.h"

namespace {

constexpr const char* kProgram = "kest-dialog-shot";
constexpr int kExposeWaitMs = 5000;
constexpr int kPaintWaitMs = 300;

struct Arguments {
  std::string dialog;
  std::string png;
  unsigned long domain = 0;
  long user = 0;
};

bool Parse(int argc, char** argv, Arguments& parsed) {
  // Arguments come as name and value pairs, and the loop stops before a name that has no value.
  // With argc 4, only the pair at 1 and 2 is read.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--dialog") {
      parsed.dialog = value;
    } else if (name == "--png") {
      parsed.png = value;
    } else if (name == "--domain") {
      // Text that isn't a number gives 0, the same as leaving the option out.
      parsed.domain = std::strtoul(value, nullptr, 10);
    } else if (name == "--user") {
      parsed.user = std::strtol(value, nullptr, 10);
    } else {
      return false;
    }
  }
  // Program name plus whole pairs makes argc odd, so a dangling last name fails here: argc 5
  // passes, argc 4 does not.
  return argc % 2 == 1 && !parsed.dialog.empty() && !parsed.png.empty();
}

bool Known(std::string_view dialog) {
  for (const std::string_view name : DialogNames()) {
    if (name == dialog) return true;
  }
  return false;
}

// Runs the event loop for `ms`, or until `done` holds.
template <class Done>
void Wait(int ms, Done done) {
  // `done` is tested before events are processed, so a condition that already holds returns at
  // once. The 50 ms slice lets both the condition and the deadline be checked again while events
  // keep coming.
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!Parse(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: kest-dialog-shot --dialog CLASS [--domain ID] [--user ID] --png FILE\n");
    return 2;
  }
  // MakeDialog returns null for an unknown name and its result is used unchecked below, so the
  // name has to be settled here. Doing it before the display check also gives exit code 2 on a
  // machine without a display.
  if (!Known(args.dialog)) {
    std::fprintf(stderr, "kest-dialog-shot: unknown dialog class %s\n", args.dialog.c_str());
    return 2;
  }
  if (!DisplayNamedOrSay(kProgram, "the dialog",
                         "Run it in a desktop session, or set QT_QPA_PLATFORM=offscreen\n"
                         "to render it without one. The dialog classes are listed in\n"
                         "gui/widgets/DialogRegistry.cpp.")) {
    return 1;
  }
  // QApplication keeps referring to the count and values it is given, so they must be declared
  // before it and outlive it.
  platform::GuiArguments arguments(kProgram);
  QApplication app(arguments.Count(), arguments.Values());
  if (!DisplayReachedOrSay(kProgram)) return 1;
  QApplication::setApplicationName(QStringLiteral("Kest file server"));
  CRegFuncSrvr store;
  (void)store.OpenConfig();
  QtPrompter prompter;
  // Declared before the dialog, and so destroyed after it, because the dialog works on these
  // records.
  DialogSite site{
      store, prompter, static_cast<uint32_t>(args.domain), static_cast<int32_t>(args.user), {},
      {},    {}};
  const std::unique_ptr<QDialog> dialog = MakeDialog(args.dialog, site);
  dialog->show();
  // The window handle is null until the native window exists. Running out of time is not an error:
  // the grab is tried anyway.
  Wait(kExposeWaitMs,
       [&] { return dialog->windowHandle() != nullptr && dialog->windowHandle()->isExposed(); });
  // This condition never holds, so the full 300 ms pass and the exposed window gets time to paint.
  Wait(kPaintWaitMs, [] { return false; });
  const QPixmap shot = dialog->screen()->grabWindow(dialog->winId());
  if (shot.isNull() || !shot.save(QString::fromStdString(args.png), "PNG")) {
    std::fprintf(stderr, "kest-dialog-shot: the window could not be saved to %s\n",
                 args.png.c_str());
    return 1;
  }
  return 0;
}
