// zebbox: the error box of the user interface, shared by the main form, the
// options dialog and the area editor. User-interface thread only.
#pragma once

class QString;
class QWidget;

// A modal box with `text`, the caption "Error" and one OK button. Modal to
// `parent` only (to nothing without one), so the tray menu stays usable
// while it is open.
void ShowErrorBox(QWidget* parent, const QString& text);
