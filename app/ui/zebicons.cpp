// zebicons: the letter is a polygon rather than a font glyph, so the icons
// look the same whatever fonts a machine has.
#include "ui/zebicons.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QTransform>

namespace {

const QColor kDarkBlue(0x10, 0x24, 0x8c);
const QColor kGreen(0x10, 0x9c, 0x2c);
const QColor kBadgeRed(0xd0, 0x10, 0x1c);
const QColor kBadgeAmber(0xff, 0xb0, 0x00);

// The capital Z in a unit square (0..1 in both directions): a top bar, a
// diagonal stroke and a bottom bar, traced as one outline.
QPolygonF LetterZ() {
  const double bar = 0.22;     // height of the two bars
  const double stroke = 0.26;  // horizontal width of the diagonal
  return QPolygonF({
      {0.08, 0.06},
      {0.92, 0.06},
      {0.92, 0.06 + bar},
      {0.08 + stroke + 0.10, 0.94 - bar},
      {0.92, 0.94 - bar},
      {0.92, 0.94},
      {0.08, 0.94},
      {0.08, 0.94 - bar},
      {0.92 - stroke - 0.10, 0.06 + bar},
      {0.08, 0.06 + bar},
  });
}

void PaintLetter(QPainter& p, const QRectF& rect, bool mirrored, const QColor& fill) {
  // The outline is mapped to device pixels here rather than by scaling the
  // painter, so the rim keeps its width in pixels at every icon size.
  QTransform toRect;
  toRect.translate(rect.left(), mirrored ? rect.bottom() : rect.top());
  toRect.scale(rect.width(), mirrored ? -rect.height() : rect.height());
  const QPolygonF outline = toRect.map(LetterZ());
  // A thin light rim keeps the letter readable on dark panels.
  QPen rim(QColor(255, 255, 255, 170));
  rim.setWidthF(qMax(1.0, rect.width() / 24.0));
  rim.setJoinStyle(Qt::MiterJoin);
  p.save();
  p.setPen(rim);
  p.setBrush(fill);
  p.drawPolygon(outline);
  p.restore();
}

}  // namespace

void PaintZebIcon(QPainter& painter, const QRectF& rect, TZebIconKind kind) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  switch (kind) {
    case TZebIconKind::Normal:
    case TZebIconKind::NewBlue:
      PaintLetter(painter, rect, false, kDarkBlue);
      break;
    case TZebIconKind::Scanning:
      PaintLetter(painter, rect, true, kDarkBlue);
      break;
    case TZebIconKind::Busy:
      PaintLetter(painter, rect, false, kDarkBlue);
      PaintLetter(painter, rect, true, kDarkBlue);
      break;
    case TZebIconKind::NewGreen:
      PaintLetter(painter, rect, false, kGreen);
      break;
  }
  painter.restore();
}

namespace {

// A badge never takes more than this share of the icon's width, so that
// the letter (and which way its stroke runs, scanning or not) shows beside
// it and keeps enough of itself to blink.
constexpr double kMaxBadgeShare = 0.7;

// The plate and ink of a badge; news the user marked as seen dim it.
struct TBadgeLook {
  QColor Plate;
  QColor Ink;
};

TBadgeLook LookOf(const QColor& plate, const QColor& ink, bool seen) {
  if (!seen) return {plate, ink};
  QColor dim = plate.toHsv();
  dim.setHsv(dim.hue(), dim.saturation() / 4, 150, 200);
  return {dim, QColor(40, 40, 40)};
}

// One badge: text in bold, as large as the badge's height allows, on a
// rounded plate with a light rim, hugging the right edge of rect at the
// given vertical place; an empty text makes a round dot.
void PaintBadge(QPainter& p, const QRectF& rect, double top, double height, const QString& text,
                const TBadgeLook& look) {
  QFont font;
  font.setBold(true);
  // Small icons need every pixel of the plate for the digits.
  const bool small = rect.width() <= 24;
  font.setPixelSize(qMax(6, qRound(height * (small ? 0.95 : 0.86))));
  QFontMetricsF metrics(font);
  double width = text.isEmpty() ? height : metrics.horizontalAdvance(text) + height * 0.4;
  width = qMin(qMax(width, height), rect.width() * kMaxBadgeShare);
  // Letters wider than the plate would otherwise be cut: shrink the font
  // until the text fits.
  while (font.pixelSize() > 6 && QFontMetricsF(font).horizontalAdvance(text) > width - 1) {
    font.setPixelSize(font.pixelSize() - 1);
  }
  const QRectF box(rect.right() - width, top, width, height);
  QPainterPath path;
  const double radius = qMin(height / 2.0, width / 2.0);
  path.addRoundedRect(box, radius, radius);
  // A light rim parts the plate from the letter; on a small icon it would
  // blur the digits, so the plate ends in a darker edge of its own colour.
  QPen rim(small ? look.Plate.darker(140) : QColor(255, 255, 255, 220));
  rim.setWidthF(small ? 0.8 : qMax(1.0, rect.width() / 32.0));
  p.save();
  p.setPen(rim);
  p.setBrush(look.Plate);
  p.drawPath(path);
  if (!text.isEmpty()) {
    p.setPen(look.Ink);
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter, text);
  }
  p.restore();
}

}  // namespace

QString BadgeText(int32_t count) { return count > 99 ? QStringLiteral("99+") : QString::number(count); }

TBadges BadgesFor(int size, int32_t total, int32_t personal) {
  TBadges b;
  if (total <= 0) {
    b.TotalShown = false;
    return b;
  }
  if (size > 24 || total <= 99) {
    b.Total = BadgeText(total);
    b.PersonalShown = personal > 0;
    if (b.PersonalShown) b.Personal = BadgeText(personal);
    return b;
  }
  // Three digits do not read at 16-24 px: the mail to the user alone
  // (while it has two digits), or a dot.
  if (personal > 0) {
    b.Personal = personal <= 99 ? QString::number(personal) : QString();
    b.PersonalShown = true;
    b.TotalShown = false;
  } else {
    b.Total = QString();
  }
  return b;
}

void PaintCountBadges(QPainter& painter, const QRectF& rect, int32_t total, int32_t personal, bool seen) {
  const TBadges badges = BadgesFor(qRound(rect.width()), total, personal);
  if (!badges.TotalShown && !badges.PersonalShown) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  const bool two = badges.TotalShown && badges.PersonalShown;
  // Two badges share the height; one alone may take more of it, a dot less.
  const bool dot = (badges.TotalShown ? badges.Total : badges.Personal).isEmpty();
  const double height = two ? rect.height() / 2.0 : dot ? rect.height() * 0.45 : rect.height() * 0.56;
  if (badges.TotalShown)
    PaintBadge(painter, rect, rect.bottom() - height, height, badges.Total, LookOf(kBadgeRed, Qt::white, seen));
  if (badges.PersonalShown)
    PaintBadge(painter, rect, two ? rect.top() : rect.bottom() - height, height, badges.Personal,
               LookOf(kBadgeAmber, Qt::black, seen));
  painter.restore();
}

QIcon ZebIcon(TZebIconKind kind, int32_t total, int32_t personal, bool seen) {
  QIcon icon;
  // Digits blur when a pixmap is scaled, so every size a tray commonly
  // gives its icons has its own.
  for (int size : {16, 20, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    PaintZebIcon(painter, QRect(0, 0, size, size), kind);
    PaintCountBadges(painter, QRectF(0, 0, size, size), total, personal, seen);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QIcon ZebIcon(TZebIconKind kind) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    PaintZebIcon(painter, QRect(0, 0, size, size), kind);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}
