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

// One badge: text in bold, as large as the badge's height allows, on a
// rounded plate with a light rim, hugging the right edge of rect at the
// given vertical place and never wider than rect.
void PaintBadge(QPainter& p, const QRectF& rect, double top, double height, const QString& text, const QColor& plate,
                const QColor& ink) {
  QFont font;
  font.setBold(true);
  // Small icons need every pixel of the plate for the digits.
  const bool small = rect.width() < 24;
  font.setPixelSize(qMax(6, qRound(height * (small ? 0.95 : 0.86))));
  QFontMetricsF metrics(font);
  double width = metrics.horizontalAdvance(text) + height * 0.4;
  width = qMin(qMax(width, height), rect.width());
  // Letters narrower than the plate would otherwise be squeezed: shrink the
  // font until the text fits.
  while (font.pixelSize() > 6 && QFontMetricsF(font).horizontalAdvance(text) > width - 1) {
    font.setPixelSize(font.pixelSize() - 1);
  }
  const QRectF box(rect.right() - width, top, width, height);
  QPainterPath path;
  const double radius = qMin(height / 2.0, width / 2.0);
  path.addRoundedRect(box, radius, radius);
  // A light rim parts the plate from the letter; on a small icon it would
  // blur the digits, so the plate ends in a darker edge of its own colour.
  QPen rim(small ? plate.darker(140) : QColor(255, 255, 255, 220));
  rim.setWidthF(small ? 0.8 : qMax(1.0, rect.width() / 32.0));
  p.save();
  p.setPen(rim);
  p.setBrush(plate);
  p.drawPath(path);
  p.setPen(ink);
  p.setFont(font);
  p.drawText(box, Qt::AlignCenter, text);
  p.restore();
}

}  // namespace

QString BadgeText(int32_t count) { return count > 99 ? QStringLiteral("99+") : QString::number(count); }

void PaintCountBadges(QPainter& painter, const QRectF& rect, int32_t total, int32_t personal) {
  if (total <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  // Two badges share the height; one alone may take more of it.
  const double height = personal > 0 ? rect.height() / 2.0 : rect.height() * 0.56;
  PaintBadge(painter, rect, rect.bottom() - height, height, BadgeText(total), kBadgeRed, Qt::white);
  if (personal > 0) PaintBadge(painter, rect, rect.top(), height, BadgeText(personal), kBadgeAmber, Qt::black);
  painter.restore();
}

QIcon ZebIcon(TZebIconKind kind, int32_t total, int32_t personal) {
  QIcon icon;
  // Digits blur when a pixmap is scaled, so every size a tray commonly
  // gives its icons has its own.
  for (int size : {16, 20, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    PaintZebIcon(painter, QRect(0, 0, size, size), kind);
    PaintCountBadges(painter, QRectF(0, 0, size, size), total, personal);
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
