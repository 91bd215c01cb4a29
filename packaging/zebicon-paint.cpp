// Paints the application icon. When the user interface's tray icon painter
// is built (ZEB_HAVE_TRAY_ICON_PAINTER), the icon is exactly its normal
// tray icon; otherwise a stand-in of the same design is drawn here.
#include "zebicon-paint.h"

#include <QPainter>
#include <QRectF>

#ifdef ZEB_HAVE_TRAY_ICON_PAINTER
#include "zebicons.h"
#else
#include <QColor>
#include <QPointF>
#include <QPolygonF>
#endif

void PaintAppIcon(QPainter& painter, const QRectF& square) {
#ifdef ZEB_HAVE_TRAY_ICON_PAINTER
  PaintZebIcon(painter, square);
#else
  // A large dark-blue capital Z on the tray icon's 32 x 32 grid.
  static const QPointF kZ[] = {{4, 3},  {28, 3},  {28, 8},  {11.5, 24}, {28, 24},
                               {28, 29}, {4, 29}, {4, 24}, {20.5, 8},  {4, 8}};
  painter.save();
  painter.translate(square.topLeft());
  painter.scale(square.width() / 32.0, square.height() / 32.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 139));
  painter.drawPolygon(QPolygonF(QList<QPointF>(std::begin(kZ), std::end(kZ))));
  painter.restore();
#endif
}
