// zebmintray: the least a Qt tray program does, a still icon with a menu
// and a hint, as the yardstick zebidle sets Zeb at rest beside.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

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
  return QApplication::exec();
}
