// zebicons: Zeb's own tray artwork, drawn with QPainter so that the program,
// its tests and the packaging all render exactly the same pictures.
// User-interface thread only (QPixmap).
#pragma once

#include <QIcon>
#include <QRectF>
#include <QString>
#include <cstdint>

class QPainter;

enum class TZebIconKind {
  Normal,    // the dark-blue capital Z
  Scanning,  // the same letter mirrored top to bottom
  Busy,      // the letter and its mirrored copy drawn over each other
  NewBlue,   // first picture of the new-message blink (the dark-blue Z)
  NewGreen,  // second picture of the blink (the Z in green)
};

// Paints the picture of `kind` into `rect`, leaving the background as it is
// (so a transparent pixmap stays transparent around the letter).
void PaintZebIcon(QPainter& painter, const QRectF& rect, TZebIconKind kind = TZebIconKind::Normal);

// The picture as an icon with pixmaps for the usual tray sizes (16 to 64).
QIcon ZebIcon(TZebIconKind kind);

// The count on the icon (IconCount): the total in a red badge along the
// bottom edge, and, when there is mail to the user, that count in an amber
// badge along the top edge. Counts past 99 read "99+"; a count of 0 draws
// no badge. At 16 to 24 pixels three digits do not read: past 99 the
// icon shows only the mail to the user, alone along the bottom edge (a
// dot when it too is past 99), or a red dot. A badge leaves at least a
// quarter of the icon's width to the letter, and news marked as seen dim
// it.
QString BadgeText(int32_t count);

// The badges an icon of `size` pixels shows: each text, and whether it is
// drawn at all; an empty text that is shown is a dot.
struct TBadges {
  QString Total;
  QString Personal;
  bool TotalShown = true;
  bool PersonalShown = false;
};
TBadges BadgesFor(int size, int32_t total, int32_t personal);

void PaintCountBadges(QPainter& painter, const QRectF& rect, int32_t total, int32_t personal, bool seen = false);

// ZebIcon(kind) with the badges drawn on each of its pixmaps.
QIcon ZebIcon(TZebIconKind kind, int32_t total, int32_t personal, bool seen = false);
