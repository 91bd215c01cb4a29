// zebdesktop: what the window manager must be asked for directly, because
// Qt has no word for it: moving a window to the desktop the user is on.
#pragma once

class QWidget;

// On X11 with a window manager that has several desktops, asks it to move
// `window` to the current desktop (where a window left on another one can
// be seen again). Does nothing elsewhere.
void MoveToCurrentDesktop(QWidget* window);
