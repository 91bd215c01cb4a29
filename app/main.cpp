// The program entry: reads the configuration, brings up the hidden main form
// (which starts the scanner) and the popup box, and runs the event loop until
// "Exit" has stopped the scanner.
#include <QApplication>

#include "zebcommon.h"
#include "zebdispatcher.h"
#include "zebicons.h"
#include "zebshower.h"
#include "zebtray.h"

int main(int argc, char** argv) {
  // Qt needs its application object before the first message box, and the
  // configuration reader may show some; the title follows right away.
  QApplication app(argc, argv);
  QApplication::setApplicationName("Zeb");
  QApplication::setApplicationDisplayName("Zeb");
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(ZebIcon(TZebIconKind::Normal));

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
  SetScreen(nullptr);
  DoneCommon();
  return result;
}
