// The application icon as the icon tool paints it: the normal tray icon
// (the still dark-blue Z), scaled to fill the given square.
#pragma once

class QPainter;
class QRectF;

void PaintAppIcon(QPainter& painter, const QRectF& square);
