// zebbox: the error box of the user interface.
#include "ui/zebbox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QWidget>

void ShowErrorBox(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("Error", "Error"), text, QMessageBox::Ok, parent);
  box.setObjectName("ErrorBox");
  box.setAccessibleName("Error");
  // Without a parent this blocks no other window: the tray menu stays live.
  box.setWindowModality(Qt::WindowModal);
  if (!parent) box.setWindowFlag(Qt::Tool, true);
  box.exec();
}
