// zebshower: the popup box: its lines from the areas (or the last finished
// scan while one runs), its place beside the pointer, the scroll and when it
// closes.
#include "ui/zebshower.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "core/zebcommon.h"
#include "core/zebnewmail.h"
#include "ui/zebform.h"
#include "ui/zeblayer.h"

namespace {

constexpr int kMaxLineLength = 255;
// Ticks of HideTimer to wait for the window system to activate the box.
constexpr int kActivationGraceTicks = 20;

}  // namespace

// ---------------------------------------------------------------------------
// TScrollPanel

TScrollPanel::TScrollPanel(QWidget* parent) : QFrame(parent), timer_(new QTimer(this)) {
  setObjectName("List");
  setAccessibleName(tr("New messages"));
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(1);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  pal.setColor(QPalette::WindowText, Qt::white);
  setPalette(pal);
  setFont(SmallFont(font()));
  timer_->setInterval(kStepMs);
  connect(timer_, &QTimer::timeout, this, &TScrollPanel::Step);
}

void TScrollPanel::SetLines(const QStringList& lines) {
  lines_ = lines;
  setAccessibleDescription(lines_.join('\n'));
  update();
}

void TScrollPanel::AddLine(const QString& line) {
  lines_.append(line);
  setAccessibleDescription(lines_.join('\n'));
  update();
}

void TScrollPanel::SetActive(bool on) {
  active_ = on;
  offset_ = 0;
  if (on)
    timer_->start();
  else
    timer_->stop();
  update();
}

int TScrollPanel::LineHeight() const { return fontMetrics().height(); }

void TScrollPanel::Step() {
  if (!active_) return;
  ++offset_;
  // The pass is over once the bottom of the last line has passed the top.
  if (offset_ >= height() + LineHeight() * static_cast<int>(lines_.size())) {
    active_ = false;
    timer_->stop();
  }
  update();
}

void TScrollPanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!active_) return;
  QPainter p(this);
  p.setClipRect(contentsRect());
  p.setPen(palette().color(QPalette::WindowText));
  p.setFont(font());
  const int lh = LineHeight();
  int y = height() - offset_;
  for (const QString& line : lines_) {
    if (y + lh > 0 && y < height()) p.drawText(QRect(0, y, width(), lh), Qt::AlignHCenter | Qt::AlignTop, line);
    y += lh;
  }
}

void TScrollPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
  QFrame::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------
// TShower

TShower::TShower(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      List(new TScrollPanel(this)),
      HideTimer(new QTimer(this)) {
  setObjectName("Shower");
  // Window lists, task switchers and Wayland compositors show the title.
  setWindowTitle("Zeb");
  setAccessibleName("Zeb");
  setFont(SmallFont(font()));
  setFocusPolicy(Qt::StrongFocus);
  HideTimer->setObjectName("HideTimer");
  HideTimer->setInterval(kHideTickMs);
  connect(HideTimer, &QTimer::timeout, this, &TShower::HideTimerTimer);
  connect(List, &TScrollPanel::clicked, this, &TShower::ListClick);
  const QSize size(PopupBoxWidth.load(), PopupBoxHeight.load());
  setFixedSize(size);
  List->setGeometry(rect());
}

TShower::~TShower() = default;

void TShower::PrepareBox() {
  const QSize size(PopupBoxWidth.load(), PopupBoxHeight.load());
  setFixedSize(size);
  List->setGeometry(QRect(QPoint(0, 0), size));
  RebuildLines();
  RequestScan();
}

namespace {

void AddAreaLine(QStringList& lines, const TAreaCount& area) {
  const std::string line = AreaCountLine(area);
  if (line.empty()) return;
  lines.append(QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size())).left(kMaxLineLength));
}

}  // namespace

// A scan holds the area list for as long as its bases take (a slow network
// share can take long); the box never waits for it but shows the copy of
// the last finished scan and reads the list again at the next pass boundary.
void TShower::RebuildLines() {
  QStringList lines;
  std::unique_lock<std::mutex> lock(AreaListMutex, std::try_to_lock);
  if (lock.owns_lock()) {
    for (int i = 0; i < Areas.Count(); ++i) {
      const TArea& area = Areas.At(i);
      AddAreaLine(lines, {area.Echotag.ToString(), area.NewCount, area.PersonalCount});
    }
    lock.unlock();
    showsLastScan_ = false;
  } else {
    for (const TAreaCount& a : LastScan()) AddAreaLine(lines, a);
    showsLastScan_ = true;
  }
  if (lines.isEmpty()) lines.append(tr("No new messages."));
  List->SetLines(lines);
}

namespace {

// Moves `box` inside `area`; a box larger than the area keeps its top left
// corner in the area's.
QRect KeepInside(QRect box, const QRect& area) {
  if (box.bottom() > area.bottom()) box.moveBottom(area.bottom());
  if (box.right() > area.right()) box.moveRight(area.right());
  if (box.top() < area.top()) box.moveTop(area.top());
  if (box.left() < area.left()) box.moveLeft(area.left());
  return box;
}

}  // namespace

QPoint TShower::PlaceBox(QPoint click, QSize box, QRect workArea, QRect icon) {
  QRect placed = KeepInside(QRect(QPoint(click.x(), click.y() - 4), box), workArea);
  if (icon.isValid() && placed.intersects(icon)) {
    // A tray that reserves no room of its own lies inside the work area;
    // the icon's nearest screen edge tells where the tray runs.
    const int toTop = icon.top() - workArea.top();
    const int toBottom = workArea.bottom() - icon.bottom();
    const int toLeft = icon.left() - workArea.left();
    const int toRight = workArea.right() - icon.right();
    const int nearest = std::min({toTop, toBottom, toLeft, toRight});
    if (nearest == toTop)
      placed.moveTop(icon.bottom() + 1);
    else if (nearest == toBottom)
      placed.moveBottom(icon.top() - 1);
    else if (nearest == toLeft)
      placed.moveLeft(icon.right() + 1);
    else
      placed.moveRight(icon.left() - 1);
    placed = KeepInside(placed, workArea);
  }
  return placed.topLeft();
}

void TShower::Popup(int x, int y, QRect icon) {
  // The panel's click does not take the keyboard from the box, so the
  // click itself closes it, as the loss of focus does on X11.
  if (OnLayer()) {
    hide();
    return;
  }
  if (isVisible()) return;
  PrepareBox();
  if (ShowOnLayer()) return;
  QScreen* screen = QGuiApplication::screenAt(QPoint(x, y));
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect workArea = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  move(PlaceBox(QPoint(x, y), size(), workArea, icon));
  show();
  raise();
  activateWindow();
}

// The widget is shown but never put on the screen itself: the layer surface
// draws it, so its timers, scroll and keys work as in a window.
bool TShower::ShowOnLayer() {
  if (!layerTried_) {
    layerTried_ = true;
    std::string why;
    layer_ = TLayerBox::Open(this, why);
    if (!why.empty()) std::fprintf(stderr, "zeb: %s; the popup box opens as a window.\n", why.c_str());
    if (layer_) connect(layer_.get(), &TLayerBox::closed, this, [this] { hide(); });
  }
  if (!layer_) return false;
  setAttribute(Qt::WA_DontShowOnScreen, true);
  if (layer_->Show(PopupCorner.load())) {
    show();
    return true;
  }
  std::fprintf(stderr, "zeb: %s; the popup box opens as a window from now on.\n", layer_->Failure().c_str());
  layer_.reset();
  setAttribute(Qt::WA_DontShowOnScreen, false);
  return false;
}

bool TShower::OnLayer() const { return layer_ && layer_->Shown(); }

bool TShower::BoxActive() const { return OnLayer() ? layer_->Active() : isActiveWindow(); }

void TShower::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  wasActive_ = isActiveWindow();
  inactiveTicks_ = 0;
  HideTimer->start();
  List->SetActive(true);
}

void TShower::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  HideTimer->stop();
  List->SetActive(false);
  if (layer_) layer_->Hide();
}

void TShower::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) wasActive_ = true;
  QWidget::changeEvent(event);
}

void TShower::HideTimerTimer() {
  if (!isVisible()) return;
  if (!BoxActive()) {
    if (OnLayer() && layer_->WasActive()) wasActive_ = true;
    if (wasActive_ || ++inactiveTicks_ >= kActivationGraceTicks) hide();
    return;
  }
  wasActive_ = true;
  if (List->Active()) return;
  if (IsChanged() || showsLastScan_) {
    RebuildLines();
    ClearChanged();
  }
  List->SetActive(true);
}

void TShower::ListClick() { hide(); }

void TShower::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      hide();
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}
