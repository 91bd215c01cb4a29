// zebbox: the error box of the user interface.
#include "ui/zebbox.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <string_view>

#include "core/zebcommon.h"

QString PlainText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return QString::fromStdString(
      PrintableText(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), true));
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
