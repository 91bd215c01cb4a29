// zebshower: the popup box TShower, a borderless always-on-top window that
// scrolls one line per area with news or errors, and its scrolling panel.
// User-interface thread only; reads the areas under AreaListMutex.
#pragma once

#include <QFrame>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

#include "core/zebcommon.h"

class QScrollBar;
class QTimer;
class TLayerBox;

// A panel that moves its lines up from its bottom edge by one pixel every
// 30 ms while active. A pass ends when the last line has left the top edge;
// the panel then switches itself inactive.
//
// In list form (for more lines than the panel holds) the lines start at
// the top and a scroll bar, the wheel and ScrollBy move through them; the
// pass moves them up one pixel every 30 ms while the pointer is not over
// the panel, rests a moment where the user moved the list, and ends a
// moment after the last line has come into view.
class TScrollPanel final : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kStepMs = 30;
  // Steps a long list rests where the user moved it and at its end (3 s).
  static constexpr int kRestSteps = 100;

  explicit TScrollPanel(QWidget* parent = nullptr);

  QStringList Lines() const { return lines_; }
  void SetLines(const QStringList& lines);
  void ClearLines() { SetLines({}); }
  void AddLine(const QString& line);

  bool Active() const { return active_; }
  // Switching on starts a new pass from the bottom edge (in list form from
  // the top).
  void SetActive(bool on);
  // One 30 ms step; public so that tests can run a pass without waiting.
  void Step();
  // Pixels the lines have moved up in the current pass.
  int Offset() const { return offset_; }

  bool ListForm() const { return listForm_; }
  void SetListForm(bool on);
  // Whether `count` lines fit the panel without scrolling.
  bool Fits(qsizetype count) const;
  // List form: moves the lines by `pixels` (up for positive), kept within
  // the list; the offset that shows the last line at the bottom.
  void ScrollBy(int pixels);
  void ScrollTo(int offset);
  int MaxOffset() const;
  int LineHeight() const;
  int PageHeight() const;
  // Whether the pointer is over the panel (the pass waits meanwhile).
  bool Hovered() const { return hovered_; }
  QScrollBar* ScrollBar() const { return bar_; }

  // Paints the panel's current content (background and lines, as they
  // stand in the pass) into `painter`, over a panel of `size`; paintEvent
  // uses it, and so can anything that draws the box elsewhere.
  void PaintContent(QPainter& painter, const QSize& size) const;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateBar();
  void UpdateTimer();

  QStringList lines_;
  bool active_ = false;
  bool listForm_ = false;
  bool hovered_ = false;
  int offset_ = 0;
  int wheelRest_ = 0;  // wheel turns short of a whole step
  int restSteps_ = 0;  // steps left to rest before moving on
  bool restedAtEnd_ = false;
  QTimer* timer_;
  QScrollBar* bar_;
};

class TShower final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHideTickMs = 50;

  explicit TShower(QWidget* parent = nullptr);
  ~TShower() override;

  TScrollPanel* List;
  QTimer* HideTimer;

  // Sizes the box from the settings, rebuilds its lines and asks the scanner
  // for a fresh scan.
  void PrepareBox();
  // The lines from the areas' counts, read under AreaListMutex; while a
  // scan holds it, from the copy of the last finished scan.
  void RebuildLines();
  // Whether the lines come from that copy (the list is read again at the
  // next pass boundary).
  bool ShowsLastScan() const { return showsLastScan_; }
  // The areas a notification named: shown first until the box closes.
  void PutFirst(const QStringList& echotags);
  // The lines of `areas` for a panel that holds `fits` lines: while the
  // ticker's lines fit, those (in list order, the `first` areas before the
  // others); otherwise a long list (*listForm set): the `first` areas, then
  // the areas with mail to the user, then the others by count, largest
  // first, and last one line for the areas that could not be read.
  static QStringList LinesOf(const std::vector<TAreaCount>& areas, const QStringList& first, qsizetype fits,
                             bool* listForm = nullptr);
  // Opens the box next to the pointer at screen position (x, y), unless it
  // is already visible; `icon` is the tray icon's place on the screen where
  // the tray tells it (empty otherwise), so that the box leaves it free.
  // On a Wayland desktop with a layer shell the box opens in the
  // PopupCorner of the screen instead, and a click while it is open closes
  // it.
  void Popup(int x, int y, QRect icon = QRect());
  // Whether the box is shown as a layer surface.
  bool OnLayer() const;
  // One tick of HideTimer; public so that tests can drive it.
  void HideTimerTimer();

  // Where a box of `box` size opens for a click at `click`: with its top
  // left corner at the click (4 pixels higher), kept inside `workArea` (the
  // screen without its panels), and moved off `icon` when it is given and
  // the box would cover it, to the side away from the screen edge the icon
  // sits at.
  static QPoint PlaceBox(QPoint click, QSize box, QRect workArea, QRect icon = QRect());

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ListClick();
  // Shows the box through the layer surface; false where there is none.
  bool ShowOnLayer();
  bool BoxActive() const;

  // Activation is asynchronous on X11: the box is only hidden for being
  // inactive once it has been active, or after a grace period in which the
  // window system never activated it.
  bool wasActive_ = false;
  int inactiveTicks_ = 0;
  bool showsLastScan_ = false;
  std::unique_ptr<TLayerBox> layer_;
  bool layerTried_ = false;
  QStringList first_;
};
