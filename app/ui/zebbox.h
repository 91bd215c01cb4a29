// zebbox: the error box of the user interface, shared by the main form, the
// options dialog and the area editor. User-interface thread only.
#pragma once

class QString;
class QWidget;

// A modal box with `text`, the caption "Error" and one OK button. Modal to
// `parent` only (to nothing without one), so the tray menu stays usable
// while it is open. The text is shown as plain text (it holds values,
// paths and lines from files), its control bytes escaped.
void ShowErrorBox(QWidget* parent, const QString& text);

// Text from a file or a path as a widget shows it: control characters
// escaped as \xHH, line breaks kept. Widgets that could take it for markup
// are set to Qt::PlainText besides.
QString PlainText(const QString& text);
