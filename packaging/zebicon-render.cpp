// zebicon-render: a build-time tool that writes Zeb's application icon for
// the desktop's icon theme: the normal tray icon (the still dark-blue Z),
// drawn by the tray icons' own painter, so the menu, the launcher and the
// tray show one picture.
//
//   zebicon-render OUTDIR
//
// writes OUTDIR/scalable/apps/zeb.svg and OUTDIR/NxN/apps/zeb.png for every
// size in kIconSizes. Runs without a display (offscreen platform).
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QSvgGenerator>
#include <cstdio>

#include "ui/zebicons.h"

namespace {

// The sizes desktops look up in the hicolor theme for menus, panels,
// launchers and the file manager.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The SVG is drawn on the tray icon's own 32 x 32 grid and scales from there.
constexpr int kSvgGrid = 32;

// The offscreen platform asks for a runtime folder that a build has no use
// for; its complaint about a missing XDG_RUNTIME_DIR is noise in build logs.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QStringLiteral("QStandardPaths:"))) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

bool MakeDir(const QString& path) {
  if (QDir().mkpath(path)) return true;
  std::fprintf(stderr, "zebicon-render: cannot create %s\n", qPrintable(path));
  return false;
}

bool WritePng(const QString& outDir, int size) {
  const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
  if (!MakeDir(dir)) return false;
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    PaintZebIcon(painter, QRectF(0, 0, size, size), TZebIconKind::Normal);
  }
  const QString file = dir + QStringLiteral("/zeb.png");
  if (image.save(file, "PNG")) return true;
  std::fprintf(stderr, "zebicon-render: cannot write %s\n", qPrintable(file));
  return false;
}

bool WriteSvg(const QString& outDir) {
  const QString dir = outDir + QStringLiteral("/scalable/apps");
  if (!MakeDir(dir)) return false;
  const QString file = dir + QStringLiteral("/zeb.svg");
  QSvgGenerator svg;
  svg.setFileName(file);
  svg.setSize(QSize(kSvgGrid, kSvgGrid));
  svg.setViewBox(QRect(0, 0, kSvgGrid, kSvgGrid));
  svg.setTitle(QStringLiteral("Zeb"));
  svg.setDescription(QStringLiteral("Zeb application icon"));
  QPainter painter;
  if (!painter.begin(&svg)) {
    std::fprintf(stderr, "zebicon-render: cannot write %s\n", qPrintable(file));
    return false;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  PaintZebIcon(painter, QRectF(0, 0, kSvgGrid, kSvgGrid), TZebIconKind::Normal);
  return painter.end();
}

}  // namespace

int main(int argc, char** argv) {
  // A build machine may have no display; the tool only paints into images.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(QuietHandler);
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: zebicon-render OUTDIR\n");
    return 2;
  }
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  bool ok = WriteSvg(outDir);
  for (int size : kIconSizes) ok = WritePng(outDir, size) && ok;
  return ok ? 0 : 1;
}
