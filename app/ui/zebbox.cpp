// zebbox: the error box of the user interface.
#include "ui/zebbox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QWidget>

QString PlainText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u < 0x20 && u != '\n') || u == 0x7f)
      out += QString("\\x%1").arg(static_cast<unsigned>(u), 2, 16, QChar('0'));
    else
      out += c;
  }
  return out;
}

void ShowErrorBox(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("Error", "Error"), PlainText(text),
                  QMessageBox::Ok, parent);
  // Rich text would load <img src=...> from a path in a bad line.
  box.setTextFormat(Qt::PlainText);
  box.setObjectName("ErrorBox");
  box.setAccessibleName("Error");
  // Without a parent this blocks no other window: the tray menu stays live.
  box.setWindowModality(Qt::WindowModal);
  if (!parent) box.setWindowFlag(Qt::Tool, true);
  box.exec();
}
