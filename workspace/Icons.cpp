// SVG icons rendered into pixmaps, so no image-format plugin is needed.
#include "Icons.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

QIcon LoadIcon(const QString& name)
{
  static QHash<QString, QIcon> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return *it;
  Q_INIT_RESOURCE(icons);
  QSvgRenderer svg(QStringLiteral(":/icons/%1.svg").arg(name));
  QIcon icon;
  if (svg.isValid()) {
    for (int size : {24, 48}) {
      QPixmap pm(size, size);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      svg.render(&p);
      p.end();
      icon.addPixmap(pm);
    }
  }
  cache.insert(name, icon);
  return icon;
}
