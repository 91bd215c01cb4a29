// zebshower: the popup box: its lines from the areas (or the last finished
// scan while one runs), its place beside the pointer, the scroll and when it
// closes.
#include "ui/zebshower.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QWheelEvent>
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

TScrollPanel::TScrollPanel(QWidget* parent)
    : QFrame(parent), timer_(new QTimer(this)), bar_(new QScrollBar(Qt::Vertical, this)) {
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
  bar_->setObjectName("ScrollBar");
  bar_->setAccessibleName("Scroll the list");
  bar_->setFocusPolicy(Qt::NoFocus);
  bar_->hide();
  connect(bar_, &QScrollBar::valueChanged, this, [this](int value) {
    if (listForm_ && value != offset_) ScrollTo(value);
  });
}

void TScrollPanel::SetLines(const QStringList& lines) {
  lines_ = lines;
  setAccessibleDescription(lines_.join('\n'));
  UpdateBar();
  update();
}

void TScrollPanel::AddLine(const QString& line) {
  lines_.append(line);
  setAccessibleDescription(lines_.join('\n'));
  UpdateBar();
  update();
}

void TScrollPanel::SetActive(bool on) {
  active_ = on;
  offset_ = 0;
  restSteps_ = 0;
  restedAtEnd_ = false;
  UpdateBar();
  UpdateTimer();
  update();
}

void TScrollPanel::SetListForm(bool on) {
  if (listForm_ == on) return;
  listForm_ = on;
  offset_ = 0;
  UpdateBar();
  update();
}

int TScrollPanel::LineHeight() const { return fontMetrics().height(); }

int TScrollPanel::PageHeight() const { return std::max(contentsRect().height(), 1); }

bool TScrollPanel::Fits(qsizetype count) const { return count * LineHeight() <= contentsRect().height(); }

int TScrollPanel::MaxOffset() const {
  const qsizetype all = static_cast<qsizetype>(LineHeight()) * lines_.size();
  return static_cast<int>(std::max<qsizetype>(all - contentsRect().height(), 0));
}

void TScrollPanel::ScrollTo(int offset) {
  if (!listForm_) return;
  offset_ = std::clamp(offset, 0, MaxOffset());
  restSteps_ = kRestSteps;
  restedAtEnd_ = offset_ >= MaxOffset();
  UpdateBar();
  update();
}

void TScrollPanel::ScrollBy(int pixels) { ScrollTo(offset_ + pixels); }

// The scroll bar stands along the right edge in list form only.
void TScrollPanel::UpdateBar() {
  if (!listForm_) {
    bar_->hide();
    return;
  }
  const QRect inner = contentsRect();
  const int w = bar_->sizeHint().width();
  bar_->setGeometry(inner.right() + 1 - w, inner.top(), w, inner.height());
  const QSignalBlocker blocker(bar_);
  bar_->setRange(0, MaxOffset());
  bar_->setPageStep(PageHeight());
  bar_->setSingleStep(LineHeight());
  bar_->setValue(offset_);
  bar_->show();
}

// The pass waits while the pointer is over a long list, and the timer with
// it, so that the box reads still and costs nothing meanwhile.
void TScrollPanel::UpdateTimer() {
  const bool run = active_ && !(listForm_ && hovered_);
  if (run && !timer_->isActive())
    timer_->start();
  else if (!run)
    timer_->stop();
}

void TScrollPanel::Step() {
  if (!active_) return;
  if (listForm_) {
    if (hovered_) return;
    // The list rests a moment where the user moved it and at its end, so
    // that the last lines can be read before the next pass starts.
    if (restSteps_ > 0) {
      --restSteps_;
      return;
    }
    if (offset_ >= MaxOffset()) {
      if (!restedAtEnd_) {
        restedAtEnd_ = true;
        restSteps_ = kRestSteps;
        return;
      }
      active_ = false;
      UpdateTimer();
      return;
    }
    ++offset_;
    const QSignalBlocker blocker(bar_);
    bar_->setValue(offset_);
    update();
    return;
  }
  ++offset_;
  // The pass is over once the bottom of the last line has passed the top.
  if (offset_ >= height() + LineHeight() * static_cast<int>(lines_.size())) {
    active_ = false;
    timer_->stop();
  }
  update();
}

void TScrollPanel::PaintContent(QPainter& p, const QSize& size) const {
  p.save();
  p.fillRect(QRect(QPoint(0, 0), size), palette().color(QPalette::Window));
  if (active_ || listForm_) {
    const int frame = frameWidth();
    const QRect inner = QRect(QPoint(0, 0), size).adjusted(frame, frame, -frame, -frame);
    p.setClipRect(inner);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    const int lh = LineHeight();
    if (listForm_) {
      // Lines longer than the list is wide end in an ellipsis rather than
      // being cut at both sides.
      const int width = inner.width() - (bar_->isVisible() ? bar_->width() : 0);
      int y = inner.top() - offset_;
      for (const QString& line : lines_) {
        if (y + lh > inner.top() && y < inner.bottom() + 1)
          p.drawText(QRect(inner.left(), y, width, lh), Qt::AlignHCenter | Qt::AlignTop,
                     fontMetrics().elidedText(line, Qt::ElideRight, width - 2));
        y += lh;
      }
    } else {
      int y = size.height() - offset_;
      for (const QString& line : lines_) {
        if (y + lh > 0 && y < size.height())
          p.drawText(QRect(0, y, size.width(), lh), Qt::AlignHCenter | Qt::AlignTop, line);
        y += lh;
      }
    }
  }
  p.restore();
}

void TScrollPanel::paintEvent(QPaintEvent* event) {
  {
    QPainter p(this);
    PaintContent(p, size());
  }
  // The bevel over the content.
  QFrame::paintEvent(event);
}

void TScrollPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
  QFrame::mouseReleaseEvent(event);
}

void TScrollPanel::wheelEvent(QWheelEvent* event) {
  if (!listForm_) {
    QFrame::wheelEvent(event);
    return;
  }
  // Three lines for each notch of the wheel (120 units); touchpads send
  // smaller turns, which add up.
  wheelRest_ += event->angleDelta().y();
  const int notches = wheelRest_ / 40;
  wheelRest_ -= notches * 40;
  ScrollBy(-notches * LineHeight());
  event->accept();
}

void TScrollPanel::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  UpdateTimer();
  QFrame::enterEvent(event);
}

void TScrollPanel::leaveEvent(QEvent* event) {
  hovered_ = false;
  UpdateTimer();
  QFrame::leaveEvent(event);
}

void TScrollPanel::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  UpdateBar();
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
  const TSettings settings = Core().Settings.Get();
  const QSize size(settings.PopupBoxWidth, settings.PopupBoxHeight);
  setFixedSize(size);
  List->setGeometry(rect());
}

TShower::~TShower() = default;

void TShower::PrepareBox() {
  const TSettings settings = Core().Settings.Get();
  const QSize size(settings.PopupBoxWidth, settings.PopupBoxHeight);
  setFixedSize(size);
  List->setGeometry(QRect(QPoint(0, 0), size));
  RebuildLines();
  RequestScan();
}

namespace {

QString LineText(const std::string& line) {
  return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size())).left(kMaxLineLength);
}

}  // namespace

QStringList TShower::LinesOf(const std::vector<TAreaCount>& areas, const QStringList& first, qsizetype fits,
                             bool* listForm) {
  // The areas a notification named, in its order, lead either form (a
  // notification may name every area: looked up, not searched).
  QHash<QString, qsizetype> place;
  place.reserve(first.size());
  for (qsizetype i = first.size() - 1; i >= 0; --i) place.insert(first[i], i);
  std::vector<std::pair<qsizetype, const TAreaCount*>> named;
  std::vector<const TAreaCount*> rest;
  for (const TAreaCount& area : areas) {
    if (area.NewCount == 0) continue;
    const auto at = area.NewCount > 0 ? place.constFind(QString::fromLocal8Bit(area.Echotag.c_str())) : place.cend();
    if (at != place.cend())
      named.emplace_back(*at, &area);
    else
      rest.push_back(&area);
  }
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QStringList lines;
  const size_t tickerLines = named.size() + rest.size();
  if (fits >= 0 && tickerLines <= static_cast<size_t>(fits)) {
    if (listForm) *listForm = false;
    for (const auto& [at, a] : named) lines.append(LineText(AreaCountLine(*a)));
    for (const TAreaCount* a : rest) lines.append(LineText(AreaCountLine(*a)));
    if (lines.isEmpty()) lines.append(tr("No new messages."));
    return lines;
  }
  if (listForm) *listForm = true;
  // Areas that could not be read share one line at the end; a base busy
  // at its first count or not made yet keeps a line of its own after the
  // counts, as it is no fault.
  std::vector<const TAreaCount*> failed;
  std::vector<const TAreaCount*> waiting;
  std::vector<const TAreaCount*> counted;
  for (const TAreaCount* a : rest) {
    if (a->NewCount == kCountBusy || a->NewCount == kCountNoBase)
      waiting.push_back(a);
    else
      (a->NewCount < 0 ? failed : counted).push_back(a);
  }
  std::stable_sort(counted.begin(), counted.end(), [](const TAreaCount* a, const TAreaCount* b) {
    const bool mineA = a->Personal > 0;
    const bool mineB = b->Personal > 0;
    if (mineA != mineB) return mineA;
    return a->NewCount > b->NewCount;
  });
  for (const auto& [at, a] : named) lines.append(LineText(AreaCountLine(*a)));
  for (const TAreaCount* a : counted) lines.append(LineText(AreaCountLine(*a)));
  for (const TAreaCount* a : waiting) lines.append(LineText(AreaCountLine(*a)));
  if (!failed.empty()) {
    std::string tags;
    for (size_t i = 0; i < failed.size() && tags.size() <= static_cast<size_t>(kMaxLineLength); ++i)
      tags += (i > 0 ? ", " : "") + failed[i]->Echotag;
    const QString line = failed.size() == 1 ? tr("1 area could not be read: %1").arg(LineText(tags))
                                            : tr("%n areas could not be read: %1", nullptr,
                                                 static_cast<int>(std::min<size_t>(failed.size(), INT32_MAX)))
                                                  .arg(LineText(tags));
    lines.append(line.left(kMaxLineLength));
  }
  return lines;
}

void TShower::PutFirst(const QStringList& echotags) {
  first_ = echotags;
  if (isVisible()) RebuildLines();
}

// A scan holds the area list for as long as its bases take (a slow network
// share can take long); the box never waits for it but shows the copy of
// the last finished scan and reads the list again at the next pass boundary.
void TShower::RebuildLines() {
  std::vector<TAreaCount> counts;
  std::unique_lock<std::mutex> lock(AreaListMutex, std::try_to_lock);
  if (lock.owns_lock()) {
    counts.reserve(static_cast<size_t>(Areas.Count()));
    for (int i = 0; i < Areas.Count(); ++i) {
      const TArea& area = Areas.At(i);
      if (area.NewCount != 0) counts.push_back({area.Echotag.ToString(), area.NewCount, area.PersonalCount});
    }
    lock.unlock();
    showsLastScan_ = false;
  } else {
    counts = LastScan();
    showsLastScan_ = true;
  }
  // How many lines the panel holds without scrolling.
  qsizetype fits = 0;
  while (fits < static_cast<qsizetype>(counts.size()) && List->Fits(fits + 1)) ++fits;
  bool listForm = false;
  const QStringList lines = LinesOf(counts, first_, fits, &listForm);
  List->SetListForm(listForm);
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
  if (layer_->Show(Core().Settings.Field(&TSettings::Corner))) {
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
  first_.clear();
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
      break;
  }
  // A long list moves by line, by page and to either end.
  if (List->ListForm()) {
    const int line = List->LineHeight();
    const int page = std::max(List->PageHeight() - line, line);
    switch (event->key()) {
      case Qt::Key_Down:
        List->ScrollBy(line);
        break;
      case Qt::Key_Up:
        List->ScrollBy(-line);
        break;
      case Qt::Key_PageDown:
        List->ScrollBy(page);
        break;
      case Qt::Key_PageUp:
        List->ScrollBy(-page);
        break;
      case Qt::Key_Home:
        List->ScrollTo(0);
        break;
      case Qt::Key_End:
        List->ScrollTo(List->MaxOffset());
        break;
      default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}
