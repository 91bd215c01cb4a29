// zebdesktop: what the window manager must be asked for directly, because
// Qt has no word for it: moving a window to the desktop the user is on, and
// keeping Zeb's windows out of task bars and pagers. User-interface thread.
#pragma once

class QApplication;
class QWidget;

// On X11 with a window manager that has several desktops, asks it to move
// `window` to the current desktop (where a window left on another one can
// be seen again). Does nothing elsewhere.
void MoveToCurrentDesktop(QWidget* window);

// Zeb lives in the tray: on X11 every window it shows (the popup box, the
// dialogs, their message boxes) asks the window manager for no task bar or
// pager entry, just before it is mapped. Does nothing elsewhere.
void KeepWindowsOutOfTaskbar(QApplication& app);
