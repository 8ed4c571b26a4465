// Icons drawn from SVG files into pixmaps.
#include "SvgIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The whole drawing is scaled into each square pixmap, and both sizes go into one icon.
QIcon RenderSvgIcon(const QString& path, int size)
{
  QSvgRenderer svg(path);
  QIcon icon;
  if (!svg.isValid()) return icon;
  for (int s : {size, 2 * size}) {
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    svg.render(&p);
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}
