// zeblayer: the popup box as a layer surface of the Wayland compositor, so
// that it opens in a corner of the screen beside the panels rather than
// wherever the compositor puts a new window. It keeps a Wayland connection
// of its own, watched on the user-interface thread, which alone uses it.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "core/zebcommon.h"

class QWidget;

class TLayerBox final : public QObject {
  Q_OBJECT

 public:
  // Connects to the compositor of the session when Zeb runs in one (a
  // WAYLAND_DISPLAY, Qt on wayland or on xcb through XWayland) and the
  // compositor offers the layer shell. Null otherwise, with `why` saying in
  // a sentence why the box stays a window; `why` is empty outside a Wayland
  // session. `box` is the widget whose own painting the surface shows and
  // to which it hands the keys and clicks it receives; it outlives the
  // layer box.
  static std::unique_ptr<TLayerBox> Open(QWidget* box, std::string& why);
  ~TLayerBox() override;
  TLayerBox(const TLayerBox&) = delete;
  TLayerBox& operator=(const TLayerBox&) = delete;

  // Shows the box at its present size in `corner` (Unset: top right) and
  // keeps drawing it while it is shown; false, with Failure() saying why,
  // once the connection has failed.
  bool Show(TPopupCorner corner);
  void Hide();
  bool Shown() const;
  // Whether the box has the keyboard now (always, while the seat has no
  // keyboard), and whether it had it since Show.
  bool Active() const;
  bool WasActive() const;
  // Empty while the connection works.
  const std::string& Failure() const;

  // The margin between the box and the screen edges or panels beside it.
  static constexpr int kMargin = 4;

  // The connection's state, public only for the Wayland callbacks of the
  // source file.
  struct TImpl;

 signals:
  // The compositor took the surface away or the connection failed; the box
  // is no longer shown.
  void closed();

 private:
  explicit TLayerBox(QWidget* box);
  std::unique_ptr<TImpl> d_;
};
