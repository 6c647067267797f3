/*
 * Paints the icon with QPainter at six fixed sizes and passes the set to the theme lookup as its
 * fallback, so the pixmaps are painted on every call.
 */
#include "app/ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// The picture of app/desktop/orvanecorva.svg at size x size pixels: two folders and the arrows
// between them.
QPixmap Drawn(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The shapes below use a 64 x 64 canvas: at size 16 the factor is 0.25 and the 60-unit
  // background comes out 15 pixels wide.
  painter.scale(size / 64.0, size / 64.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x2e, 0x6b, 0xc4));
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  painter.setBrush(QColor(0xdf, 0xe9, 0xf5));
  painter.drawRoundedRect(QRectF(10, 14, 18, 36), 3, 3);
  painter.drawRoundedRect(QRectF(36, 14, 18, 36), 3, 3);
  const auto arrow = [&](const QList<QPointF>& points, double opacity) {
    QPainterPath path;
    path.addPolygon(QPolygonF(points));
    path.closeSubpath();
    // The painter keeps its opacity between calls, so each arrow sets its own.
    painter.setOpacity(opacity);
    painter.fillPath(path, QColor(0xf0, 0xa0, 0x30));
  };
  arrow({{24, 26}, {38, 26}, {38, 21}, {46, 29}, {38, 37}, {38, 32}, {24, 32}}, 1.0);
  arrow({{40, 44}, {26, 44}, {26, 49}, {18, 41}, {26, 33}, {26, 38}, {40, 38}}, 0.85);
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon drawn;
  for (const int size : {16, 24, 32, 48, 64, 128}) drawn.addPixmap(Drawn(size));
  return QIcon::fromTheme(QStringLiteral("orvanecorva"), drawn);
}
