// zebform: what Zeb's windows set up alike: the small font, a fixed-size
// dialog's name, title and size, a caption's text without its accelerator
// marks, and the naming and placing of one control. User-interface thread
// only.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QDialog;

// A caption as it reads, without its accelerator marks: "&Add..." is
// "Add...".
QString StripAccel(QString text);

// The dialogs' and the popup's font: `base` (the application's sans serif)
// at 11 pixels.
QFont SmallFont(const QFont& base);

// A dialog of fixed size: its object name, its title (also its accessible
// name) and the small font.
void SetUpDialog(QDialog* dialog, const char* name, const QString& title, QSize size);

// Gives `widget` its object name and accessible name and puts it at
// `onForm`, a place in the coordinates of the form; `origin` is where the
// widget's parent lies on the form (a group box holding it), 0,0 for the
// form itself.
template <class TWidget>
TWidget* Place(TWidget* widget, const char* name, const QString& accessibleName, QRect onForm, QPoint origin = {}) {
  widget->setObjectName(name);
  widget->setAccessibleName(accessibleName);
  widget->setGeometry(onForm.translated(-origin));
  return widget;
}
