// zeblayer: the layer surface of the popup box: the connection and its
// globals, the surface anchored to a corner, shared-memory buffers painted
// by the box's own widgets, and the keys and clicks handed back to them.
#include "ui/zeblayer.h"

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>

#ifdef ZEB_HAVE_LAYER_SHELL
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

// The generated C header names a parameter "namespace".
#define namespace name_space
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
#endif

namespace {

bool InWaylandSession() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (!display || !*display) return false;
  // Under the offscreen or another platform nothing is on the desktop.
  const QString platform = QGuiApplication::platformName();
  return platform == "wayland" || platform == "xcb";
}

}  // namespace

#ifndef ZEB_HAVE_LAYER_SHELL

struct TLayerBox::TImpl {
  std::string failure;
};

TLayerBox::TLayerBox(QWidget*) : d_(std::make_unique<TImpl>()) {}
TLayerBox::~TLayerBox() = default;

std::unique_ptr<TLayerBox> TLayerBox::Open(QWidget*, std::string& why) {
  why.clear();
  if (InWaylandSession()) why = "this Zeb was built without the Wayland layer shell";
  return nullptr;
}

bool TLayerBox::Show(TPopupCorner) { return false; }
void TLayerBox::Hide() {}
bool TLayerBox::Shown() const { return false; }
bool TLayerBox::Active() const { return false; }
bool TLayerBox::WasActive() const { return false; }
const std::string& TLayerBox::Failure() const { return d_->failure; }

#else

namespace {

// Redraws follow the box's scroll, which moves one pixel every 30 ms.
constexpr int kRedrawMs = 30;
// The largest side of the box's buffers, where no screen says less.
constexpr int kMaxSide = 4096;

struct TBuffer {
  wl_buffer* Buffer = nullptr;
  void* Data = nullptr;
  size_t Size = 0;
  int Width = 0;
  int Height = 0;
  bool Busy = false;
};

}  // namespace

struct TLayerBox::TImpl {
  TLayerBox* Owner = nullptr;
  QPointer<QWidget> Box;
  wl_display* Display = nullptr;
  wl_registry* Registry = nullptr;
  wl_compositor* Compositor = nullptr;
  wl_shm* Shm = nullptr;
  zwlr_layer_shell_v1* Shell = nullptr;
  uint32_t ShellVersion = 0;
  wl_seat* Seat = nullptr;
  wl_keyboard* Keyboard = nullptr;
  wl_pointer* Pointer = nullptr;

  wl_surface* Surface = nullptr;
  zwlr_layer_surface_v1* Layer = nullptr;
  wl_callback* Frame = nullptr;
  bool Configured = false;
  bool Grabbing = false;  // keyboard interactivity is exclusive until the focus comes
  bool Focused = false;
  bool WasFocused = false;
  bool PointerIn = false;
  QPointF PointerAt;
  QSize Size;
  TBuffer Buffers[2];

  QSocketNotifier* Notifier = nullptr;
  QTimer* Redraw = nullptr;
  // Calls asked for inside a Wayland dispatch, made once it has returned.
  std::vector<std::function<void()> > Pending;
  QTimer* Deliver = nullptr;
  std::string Failure;

  ~TImpl();
  bool Connect(std::string& why);
  void Dispatch();
  void Flush();
  void Fail(const std::string& why);
  void DestroySurface();
  void DestroyBuffer(TBuffer& b);
  TBuffer* FreeBuffer();
  void Paint();
  // Hands an event to the box's widget under the pointer, after the
  // Wayland dispatch that received it has returned.
  void PostToBox(std::function<void(QWidget*)> deliver);
  void Later(std::function<void()> call);
  void RunPending();
  QWidget* WidgetAt(QPointF at, QPointF& local) const;
};

namespace {

using TImpl = TLayerBox::TImpl;

// Registry: the globals the box needs, bound at the versions it speaks.
void RegistryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* d = static_cast<TImpl*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !d->Compositor) {
    d->Compositor = static_cast<wl_compositor*>(
        wl_registry_bind(registry, name, &wl_compositor_interface, std::min<uint32_t>(version, 4)));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !d->Shm) {
    d->Shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !d->Shell) {
    d->ShellVersion = std::min<uint32_t>(version, 4);
    d->Shell = static_cast<zwlr_layer_shell_v1*>(
        wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, d->ShellVersion));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !d->Seat) {
    // Version 4: the pointer sends no frame events, which the box needs not.
    d->Seat =
        static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min<uint32_t>(version, 4)));
  }
}
void RegistryGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {RegistryGlobal, RegistryGlobalRemove};

// Keyboard: focus, and the keys that close the box.
void KeyboardKeymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); }
void KeyboardEnter(void* data, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) {
  auto* d = static_cast<TImpl*>(data);
  if (!surface || surface != d->Surface) return;
  d->Focused = d->WasFocused = true;
  // The box has the keyboard now; from here on it gives it up, and closes,
  // when the user clicks elsewhere.
  if (d->Grabbing) {
    d->Grabbing = false;
    zwlr_layer_surface_v1_set_keyboard_interactivity(d->Layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_ON_DEMAND);
    wl_surface_commit(d->Surface);
  }
}
void KeyboardLeave(void* data, wl_keyboard*, uint32_t, wl_surface* surface) {
  auto* d = static_cast<TImpl*>(data);
  if (surface == d->Surface) d->Focused = false;
}
// The key codes are those of Linux input; only the keys the box acts on
// are handed on, without modifiers.
int QtKey(uint32_t code) {
  switch (code) {
    case KEY_ESC:
      return Qt::Key_Escape;
    case KEY_ENTER:
      return Qt::Key_Return;
    case KEY_KPENTER:
      return Qt::Key_Enter;
    case KEY_SPACE:
      return Qt::Key_Space;
    case KEY_UP:
      return Qt::Key_Up;
    case KEY_DOWN:
      return Qt::Key_Down;
    case KEY_PAGEUP:
      return Qt::Key_PageUp;
    case KEY_PAGEDOWN:
      return Qt::Key_PageDown;
    case KEY_HOME:
      return Qt::Key_Home;
    case KEY_END:
      return Qt::Key_End;
    default:
      return 0;
  }
}
void KeyboardKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  auto* d = static_cast<TImpl*>(data);
  const int qtKey = QtKey(key);
  if (!d->Focused || qtKey == 0) return;
  const QEvent::Type type = state == WL_KEYBOARD_KEY_STATE_PRESSED ? QEvent::KeyPress : QEvent::KeyRelease;
  d->PostToBox([type, qtKey](QWidget* box) {
    QWidget* target = box->focusWidget() ? box->focusWidget() : box;
    QKeyEvent event(type, qtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
  });
}
void KeyboardModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void KeyboardRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener = {KeyboardKeymap, KeyboardEnter,     KeyboardLeave,
                                                KeyboardKey,    KeyboardModifiers, KeyboardRepeatInfo};

// Pointer: clicks and the wheel over the box.
void PointerEnter(void* data, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
  auto* d = static_cast<TImpl*>(data);
  d->PointerIn = surface && surface == d->Surface;
  d->PointerAt = QPointF(wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void PointerLeave(void* data, wl_pointer*, uint32_t, wl_surface*) { static_cast<TImpl*>(data)->PointerIn = false; }
void PointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  static_cast<TImpl*>(data)->PointerAt = QPointF(wl_fixed_to_double(x), wl_fixed_to_double(y));
}
Qt::MouseButton QtButton(uint32_t button) {
  switch (button) {
    case BTN_LEFT:
      return Qt::LeftButton;
    case BTN_RIGHT:
      return Qt::RightButton;
    case BTN_MIDDLE:
      return Qt::MiddleButton;
    default:
      return Qt::NoButton;
  }
}
void PointerButton(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  auto* d = static_cast<TImpl*>(data);
  const Qt::MouseButton qtButton = QtButton(button);
  if (!d->PointerIn || qtButton == Qt::NoButton) return;
  const bool pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
  const QPointF at = d->PointerAt;
  TImpl* impl = d;
  d->PostToBox([impl, at, qtButton, pressed](QWidget*) {
    QPointF local;
    QWidget* target = impl->WidgetAt(at, local);
    if (!target) return;
    QMouseEvent event(pressed ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, local, at, qtButton,
                      pressed ? Qt::MouseButtons(qtButton) : Qt::MouseButtons(Qt::NoButton), Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
  });
}
void PointerAxis(void* data, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  auto* d = static_cast<TImpl*>(data);
  if (!d->PointerIn || axis != WL_POINTER_AXIS_VERTICAL_SCROLL) return;
  // Ten units of the axis are one step of a wheel, 120 in Qt's terms.
  const int delta = static_cast<int>(-wl_fixed_to_double(value) * 12.0);
  const QPointF at = d->PointerAt;
  TImpl* impl = d;
  d->PostToBox([impl, at, delta](QWidget*) {
    QPointF local;
    QWidget* target = impl->WidgetAt(at, local);
    if (!target) return;
    QWheelEvent event(local, at, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
  });
}
const wl_pointer_listener kPointerListener = {PointerEnter, PointerLeave, PointerMotion, PointerButton, PointerAxis,
                                              nullptr,      nullptr,      nullptr,       nullptr,       nullptr};

// The release requests came with version 3 of the seat.
void DropKeyboard(wl_keyboard* keyboard) {
  if (wl_keyboard_get_version(keyboard) >= 3)
    wl_keyboard_release(keyboard);
  else
    wl_keyboard_destroy(keyboard);
}
void DropPointer(wl_pointer* pointer) {
  if (wl_pointer_get_version(pointer) >= 3)
    wl_pointer_release(pointer);
  else
    wl_pointer_destroy(pointer);
}

void SeatCapabilities(void* data, wl_seat* seat, uint32_t caps) {
  auto* d = static_cast<TImpl*>(data);
  const bool keyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  const bool pointer = (caps & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (keyboard && !d->Keyboard) {
    d->Keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(d->Keyboard, &kKeyboardListener, d);
  } else if (!keyboard && d->Keyboard) {
    DropKeyboard(d->Keyboard);
    d->Keyboard = nullptr;
    d->Focused = false;
  }
  if (pointer && !d->Pointer) {
    d->Pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(d->Pointer, &kPointerListener, d);
  } else if (!pointer && d->Pointer) {
    DropPointer(d->Pointer);
    d->Pointer = nullptr;
    d->PointerIn = false;
  }
}
void SeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {SeatCapabilities, SeatName};

void LayerConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t, uint32_t) {
  auto* d = static_cast<TImpl*>(data);
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  d->Configured = true;
  d->Paint();
}
void LayerClosed(void* data, zwlr_layer_surface_v1*) {
  auto* d = static_cast<TImpl*>(data);
  TLayerBox* owner = d->Owner;
  // Not inside the dispatch of the surface's own event.
  d->Later([owner] {
    owner->Hide();
    emit owner->closed();
  });
}
const zwlr_layer_surface_v1_listener kLayerListener = {LayerConfigure, LayerClosed};

void FrameDone(void* data, wl_callback* callback, uint32_t) {
  auto* d = static_cast<TImpl*>(data);
  if (callback == d->Frame) d->Frame = nullptr;
  wl_callback_destroy(callback);
}
const wl_callback_listener kFrameListener = {FrameDone};

void BufferRelease(void* data, wl_buffer*) { static_cast<TBuffer*>(data)->Busy = false; }
const wl_buffer_listener kBufferListener = {BufferRelease};

}  // namespace

TLayerBox::TImpl::~TImpl() {
  DestroySurface();
  for (TBuffer& b : Buffers) DestroyBuffer(b);
  if (Keyboard) DropKeyboard(Keyboard);
  if (Pointer) DropPointer(Pointer);
  if (Seat) wl_seat_destroy(Seat);
  if (Shell) {
    // The destroy request came with version 3 of the layer shell.
    if (ShellVersion >= 3)
      zwlr_layer_shell_v1_destroy(Shell);
    else
      wl_proxy_destroy(reinterpret_cast<wl_proxy*>(Shell));
  }
  if (Shm) wl_shm_destroy(Shm);
  if (Compositor) wl_compositor_destroy(Compositor);
  if (Registry) wl_registry_destroy(Registry);
  if (Display) {
    wl_display_flush(Display);
    wl_display_disconnect(Display);
  }
}

bool TLayerBox::TImpl::Connect(std::string& why) {
  Display = wl_display_connect(nullptr);
  if (!Display) {
    why = std::string("cannot connect to the Wayland compositor: ") + std::strerror(errno);
    return false;
  }
  Registry = wl_display_get_registry(Display);
  wl_registry_add_listener(Registry, &kRegistryListener, this);
  if (wl_display_roundtrip(Display) < 0) {
    why = "the Wayland connection failed";
    return false;
  }
  if (!Shell) {
    why = "the compositor offers no layer shell (zwlr_layer_shell_v1)";
    return false;
  }
  if (!Compositor || !Shm) {
    why = "the compositor offers no shared-memory surfaces";
    return false;
  }
  if (Seat) wl_seat_add_listener(Seat, &kSeatListener, this);
  // The seat's capabilities arrive now, before the box is ever shown.
  if (wl_display_roundtrip(Display) < 0) {
    why = "the Wayland connection failed";
    return false;
  }
  return true;
}

void TLayerBox::TImpl::Flush() {
  if (!Display || !Failure.empty()) return;
  // EAGAIN leaves the rest queued for the next flush.
  if (wl_display_flush(Display) < 0 && errno != EAGAIN)
    Fail(std::string("the Wayland connection failed: ") + std::strerror(errno));
}

void TLayerBox::TImpl::Dispatch() {
  if (!Failure.empty()) return;
  if (wl_display_prepare_read(Display) == 0) {
    if (wl_display_read_events(Display) < 0) {
      Fail(std::string("the Wayland connection failed: ") + std::strerror(errno));
      return;
    }
  }
  if (wl_display_dispatch_pending(Display) < 0) {
    Fail("the Wayland compositor closed the connection");
    return;
  }
  Flush();
}

void TLayerBox::TImpl::Fail(const std::string& why) {
  if (!Failure.empty()) return;
  Failure = why;
  if (Notifier) Notifier->setEnabled(false);
  Redraw->stop();
  const bool wasShown = Surface != nullptr;
  DestroySurface();
  if (wasShown) {
    TLayerBox* owner = Owner;
    Later([owner] { emit owner->closed(); });
  }
}

void TLayerBox::TImpl::DestroyBuffer(TBuffer& b) {
  if (b.Buffer) wl_buffer_destroy(b.Buffer);
  if (b.Data) munmap(b.Data, b.Size);
  b = TBuffer();
}

void TLayerBox::TImpl::DestroySurface() {
  if (Frame) wl_callback_destroy(Frame);
  Frame = nullptr;
  if (Layer) zwlr_layer_surface_v1_destroy(Layer);
  Layer = nullptr;
  if (Surface) wl_surface_destroy(Surface);
  Surface = nullptr;
  Configured = Grabbing = Focused = PointerIn = false;
  for (TBuffer& b : Buffers) DestroyBuffer(b);
}

TBuffer* TLayerBox::TImpl::FreeBuffer() {
  for (TBuffer& b : Buffers) {
    if (b.Busy) continue;
    if (b.Buffer && b.Width == Size.width() && b.Height == Size.height()) return &b;
    DestroyBuffer(b);
    const int stride = Size.width() * 4;
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(Size.height());
    const int fd = memfd_create("zeb-box", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(bytes)) < 0) {
      close(fd);
      return nullptr;
    }
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
      close(fd);
      return nullptr;
    }
    wl_shm_pool* pool = wl_shm_create_pool(Shm, fd, static_cast<int32_t>(bytes));
    b.Buffer = wl_shm_pool_create_buffer(pool, 0, Size.width(), Size.height(), stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(b.Buffer, &kBufferListener, &b);
    b.Data = data;
    b.Size = bytes;
    b.Width = Size.width();
    b.Height = Size.height();
    return &b;
  }
  return nullptr;
}

void TLayerBox::TImpl::Paint() {
  // One frame at a time: the next is drawn once the compositor showed this.
  if (!Configured || Frame || !Box) return;
  TBuffer* b = FreeBuffer();
  if (!b) return;
  QImage image(static_cast<uchar*>(b->Data), b->Width, b->Height, static_cast<qsizetype>(b->Width) * 4,
               QImage::Format_RGB32);
  image.fill(Box->palette().color(QPalette::Window));
  {
    QPainter painter(&image);
    Box->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  wl_surface_attach(Surface, b->Buffer, 0, 0);
  wl_surface_damage(Surface, 0, 0, b->Width, b->Height);
  Frame = wl_surface_frame(Surface);
  wl_callback_add_listener(Frame, &kFrameListener, this);
  wl_surface_commit(Surface);
  b->Busy = true;
  Flush();
}

void TLayerBox::TImpl::Later(std::function<void()> call) {
  Pending.push_back(std::move(call));
  Deliver->start();
}

void TLayerBox::TImpl::RunPending() {
  std::vector<std::function<void()> > calls;
  calls.swap(Pending);
  for (const std::function<void()>& call : calls) call();
}

void TLayerBox::TImpl::PostToBox(std::function<void(QWidget*)> deliver) {
  QPointer<QWidget> box = Box;
  Later([box, deliver = std::move(deliver)] {
    if (box) deliver(box);
  });
}

QWidget* TLayerBox::TImpl::WidgetAt(QPointF at, QPointF& local) const {
  if (!Box) return nullptr;
  const QPoint point = at.toPoint();
  QWidget* target = Box->childAt(point);
  if (!target) target = Box;
  local = QPointF(target->mapFrom(Box.data(), point));
  return target;
}

TLayerBox::TLayerBox(QWidget* box) : d_(std::make_unique<TImpl>()) {
  d_->Owner = this;
  d_->Box = box;
  d_->Redraw = new QTimer(this);
  d_->Redraw->setInterval(kRedrawMs);
  connect(d_->Redraw, &QTimer::timeout, this, [this] { d_->Paint(); });
  d_->Deliver = new QTimer(this);
  d_->Deliver->setSingleShot(true);
  d_->Deliver->setInterval(0);
  connect(d_->Deliver, &QTimer::timeout, this, [this] { d_->RunPending(); });
}

TLayerBox::~TLayerBox() = default;

std::unique_ptr<TLayerBox> TLayerBox::Open(QWidget* box, std::string& why) {
  why.clear();
  if (!InWaylandSession()) return nullptr;
  std::unique_ptr<TLayerBox> layer(new TLayerBox(box));
  if (!layer->d_->Connect(why)) return nullptr;
  TImpl* d = layer->d_.get();
  d->Notifier = new QSocketNotifier(wl_display_get_fd(d->Display), QSocketNotifier::Read, layer.get());
  connect(d->Notifier, &QSocketNotifier::activated, layer.get(), [d] { d->Dispatch(); });
  return layer;
}

bool TLayerBox::Show(TPopupCorner corner) {
  TImpl* d = d_.get();
  if (!d->Failure.empty() || !d->Box) return false;
  if (d->Surface) return true;
  // A box larger than the screen is a broken setting; its buffers stay the
  // screen's size at most.
  QSize most(kMaxSide, kMaxSide);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) most = most.boundedTo(screen->size());
  d->Size = QSize(std::clamp(d->Box->width(), 1, std::max(1, most.width())),
                  std::clamp(d->Box->height(), 1, std::max(1, most.height())));
  d->Surface = wl_compositor_create_surface(d->Compositor);
  d->Layer = zwlr_layer_shell_v1_get_layer_surface(d->Shell, d->Surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_TOP, "zeb");
  zwlr_layer_surface_v1_add_listener(d->Layer, &kLayerListener, d);
  zwlr_layer_surface_v1_set_size(d->Layer, static_cast<uint32_t>(d->Size.width()),
                                 static_cast<uint32_t>(d->Size.height()));
  const bool bottom = corner == TPopupCorner::BottomRight || corner == TPopupCorner::BottomLeft;
  const bool left = corner == TPopupCorner::TopLeft || corner == TPopupCorner::BottomLeft;
  const uint32_t anchor = (bottom ? ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM : ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP) |
                          (left ? ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT : ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  zwlr_layer_surface_v1_set_anchor(d->Layer, anchor);
  // Exclusive zone 0: the compositor places the box beside the panels'
  // zones and moves no window for it.
  zwlr_layer_surface_v1_set_exclusive_zone(d->Layer, 0);
  zwlr_layer_surface_v1_set_margin(d->Layer, kMargin, kMargin, kMargin, kMargin);
  // A compositor gives an on-demand surface the keyboard only when it is
  // clicked, so the box asks for it exclusively until it has it, as a new
  // window gets it, and then on demand, which a click elsewhere takes away
  // (see KeyboardEnter). Before version 4 there is only "exclusive".
  zwlr_layer_surface_v1_set_keyboard_interactivity(d->Layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
  d->Grabbing = d->ShellVersion >= 4;
  wl_surface_commit(d->Surface);
  d->WasFocused = false;
  d->Redraw->start();
  d->Flush();
  return d->Failure.empty();
}

void TLayerBox::Hide() {
  d_->Redraw->stop();
  if (!d_->Surface) return;
  d_->DestroySurface();
  d_->Flush();
}

bool TLayerBox::Shown() const { return d_->Surface != nullptr; }
// A seat without a keyboard has nothing to give the focus to instead.
bool TLayerBox::Active() const { return d_->Focused || !d_->Keyboard; }
bool TLayerBox::WasActive() const { return d_->WasFocused; }
const std::string& TLayerBox::Failure() const { return d_->Failure; }

#endif
