// The program entry: answers --help and --version, makes sure there is a
// display and no other Zeb in this folder, reads the configuration, brings
// up the hidden main form (which starts the scanner) and the popup box, and
// runs the event loop until "Exit" has stopped the scanner.
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QMessageBox>
#include <cstdio>

#include "core/zebcommon.h"
#include "core/zebdispatcher.h"
#include "core/zebstart.h"
#include "ui/zebbox.h"
#include "ui/zeblang.h"
#include "ui/zebshower.h"
#include "ui/zebtray.h"

namespace {

// What Qt says while it connects to the display is held back: when the
// display cannot be reached Qt gives up for good, and then only Zeb's own
// line is printed; otherwise the held lines follow as they came.
QList<QByteArray> heldMessages;

void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", kNoDisplayMessage);
    std::fflush(stderr);
    ::_exit(1);
  }
  heldMessages.append(message.toLocal8Bit());
}

}  // namespace

int main(int argc, char** argv) {
  const TCommandLine commandLine = ParseCommandLine(argc, argv);
  if (!commandLine.Run) {
    std::fputs(commandLine.Out.c_str(), stdout);
    std::fputs(commandLine.Err.c_str(), stderr);
    return commandLine.Status;
  }
  if (!DisplayConfigured()) {
    std::fprintf(stderr, "%s\n", kNoDisplayMessage);
    return 1;
  }

  // Qt needs its application object before the first message box, and the
  // configuration reader may show some; the title follows right away.
  qInstallMessageHandler(StartupMessages);
  QApplication app(argc, argv);
  qInstallMessageHandler(nullptr);
  for (const QByteArray& line : heldMessages) std::fprintf(stderr, "%s\n", line.constData());
  heldMessages.clear();
  SetUpApplication();

  // Two Zebs in one folder would both rewrite its zeb.ctl.
  const std::string folder = CurrentFolder();
  TFolderLock folderLock;
  if (folderLock.Acquire(folder) == TFolderLock::HeldElsewhere) {
    // Standard error stays English; the box speaks the desktop's language.
    std::fprintf(stderr, "zeb: %s\n", PrintableText(AlreadyRunningText(folder)).c_str());
    InstallTranslations(MessagesLocale());
    QMessageBox box(QMessageBox::Information, "Zeb", PlainText(QString::fromLocal8Bit(AlreadyRunningText(folder))),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setObjectName("AlreadyRunningBox");
    box.setWindowFlag(Qt::Tool, true);
    box.exec();
    return 1;
  }

  InstallTranslations(MessagesLocale());
  TStartupScreen startupScreen;
  SetScreen(&startupScreen);
  InitCommon();

  int result = 0;
  {
    TDispatcher dispatcher;
    TShower shower;
    dispatcher.SetShower(&shower);
    // "Exit" may already have been chosen in the first-run options dialog.
    if (!dispatcher.Closed()) result = QApplication::exec();
    dispatcher.SetShower(nullptr);
  }  // the dispatcher's end makes sure the scanner has stopped
  // The catalogs go while the application object is still there.
  RemoveTranslations();
  SetScreen(nullptr);
  DoneCommon();
  return result;
}
