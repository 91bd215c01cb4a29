// zebform: the set-up Zeb's windows share.
#include "ui/zebform.h"

#include <QDialog>

// Stateless helpers: SetUpDialog runs the dialog's own font through SmallFont, which works on a
// copy, and StripAccel removes every ampersand, doubled ones included.
QString StripAccel(QString text) { return text.remove('&'); }

QFont SmallFont(const QFont& base) {
  QFont f = base;
  f.setPixelSize(11);
  return f;
}

void SetUpDialog(QDialog* dialog, const char* name, const QString& title, QSize size) {
  dialog->setObjectName(name);
  dialog->setWindowTitle(title);
  dialog->setAccessibleName(title);
  dialog->setFont(SmallFont(dialog->font()));
  dialog->setFixedSize(size);
}
