// zebdesktop: the window manager requests Zeb sends itself, through the X
// connection Qt already has.
#include "ui/zebdesktop.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#ifdef ZEB_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// A CARDINAL property of one 32-bit value, or false.
bool CardinalProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, uint32_t& value) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  bool ok = reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4;
  if (ok) std::memcpy(&value, xcb_get_property_value(reply), 4);
  std::free(reply);
  return ok;
}

xcb_connection_t* Connection() {
  if (QGuiApplication::platformName() != "xcb") return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// Adds the skip-taskbar and skip-pager states to a window that is not mapped
// yet. The window manager reads _NET_WM_STATE when it maps the window, and
// Qt merges its own states into what it finds there.
void AddSkipStates(xcb_connection_t* c, xcb_window_t window) {
  const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
  if (state == XCB_ATOM_NONE) return;
  std::vector<xcb_atom_t> atoms;
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 64), nullptr);
  if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
    const auto* have = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    atoms.assign(have, have + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  const size_t before = atoms.size();
  for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    const xcb_atom_t skip = Atom(c, name);
    if (skip != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), skip) == atoms.end()) atoms.push_back(skip);
  }
  if (atoms.size() == before) return;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(atoms.size()),
                      atoms.data());
}

// Marks each top-level window as it is about to be shown: the show event
// comes before Qt maps the window.
class TTaskbarFilter final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(watched);
    // Menus, tool tips and the docked tray icon bypass the window manager.
    if (!window->isWindow() || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip ||
        window->windowFlags().testFlag(Qt::BypassWindowManagerHint))
      return false;
    if (xcb_connection_t* c = Connection()) {
      AddSkipStates(c, static_cast<xcb_window_t>(window->winId()));
      xcb_flush(c);
    }
    return false;
  }
};

}  // namespace

void KeepWindowsOutOfTaskbar(QApplication& app) {
  if (QGuiApplication::platformName() != "xcb") return;
  app.installEventFilter(new TTaskbarFilter(&app));
}

void MoveToCurrentDesktop(QWidget* window) {
  if (!window) return;
  xcb_connection_t* c = Connection();
  if (!c) return;
  const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t current = Atom(c, "_NET_CURRENT_DESKTOP");
  const xcb_atom_t desktop = Atom(c, "_NET_WM_DESKTOP");
  uint32_t here = 0;
  uint32_t there = 0;
  if (current == XCB_ATOM_NONE || desktop == XCB_ATOM_NONE || !CardinalProperty(c, root, current, here)) return;
  // Already here, or on all desktops (0xFFFFFFFF): nothing to move.
  if (!CardinalProperty(c, id, desktop, there) || there == here || there == 0xFFFFFFFFu) return;
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = desktop;
  event.data.data32[0] = here;
  event.data.data32[1] = 1;  // sent by an application
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c);
}

#else

void KeepWindowsOutOfTaskbar(QApplication&) {}
void MoveToCurrentDesktop(QWidget*) {}

#endif
