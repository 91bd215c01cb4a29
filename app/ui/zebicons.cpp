// zebicons: the letter is a polygon rather than a font glyph, so the icons
// look the same whatever fonts a machine has.
#include "ui/zebicons.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QTransform>

namespace {

const QColor kDarkBlue(0x10, 0x24, 0x8c);
const QColor kGreen(0x10, 0x9c, 0x2c);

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
