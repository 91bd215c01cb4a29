// zebmintray: the least a Qt tray program does, a still icon with a menu
// and a hint, as the yardstick zebidle sets Zeb at rest beside. With
// --blink it swaps two plain icons every 666 ms, the least a blinking
// tray icon costs.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::darkBlue);
  QSystemTrayIcon tray{QIcon(pixmap)};
  QMenu menu;
  menu.addAction("Exit", &app, &QApplication::quit);
  tray.setContextMenu(&menu);
  tray.setToolTip("At rest.");
  tray.show();
  QPixmap green(22, 22);
  green.fill(Qt::darkGreen);
  const QIcon frames[2] = {QIcon(pixmap), QIcon(green)};
  int frame = 0;
  QTimer blink;
  QObject::connect(&blink, &QTimer::timeout, [&] {
    frame = 1 - frame;
    tray.setIcon(frames[frame]);
  });
  if (argc > 1 && std::strcmp(argv[1], "--blink") == 0) blink.start(666);
  return QApplication::exec();
}
