// zebdesktop: the one window manager request Zeb sends itself, through the
// X connection Qt already has.
#include "zebdesktop.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef ZEB_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// Reads the desktop number from the root window and from the given window and, when they differ,
// sends the root window a client message asking for the move. Names become atoms first, since both
// the reads and the message need them. Each lookup waits for its reply; the request itself waits
// for nothing, so its outcome stays unknown here. Built without ZEB_HAVE_XCB, the one public
// function does nothing.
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
  // A missing property still gets a reply, with format 0 and no value, so a reply alone proves
  // nothing. value is left untouched unless this holds.
  bool ok = reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4;
  if (ok) std::memcpy(&value, xcb_get_property_value(reply), 4);
  std::free(reply);
  return ok;
}

}  // namespace

void MoveToCurrentDesktop(QWidget* window) {
  if (!window || QGuiApplication::platformName() != "xcb") return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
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
  // Sent to the root window with these masks, the event reaches the window manager, which listens
  // there, and not the window named in it.
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  // xcb only queues requests; without the flush this one could stay in the buffer.
  xcb_flush(c);
}

#else

void MoveToCurrentDesktop(QWidget*) {}

#endif
