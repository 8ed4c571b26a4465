// The program's button pictures, drawn from its own SVG files.
#include "Icons.h"

#include <QHash>

#include "SvgIcon.h"

QIcon LoadIcon(const QString& name)
{
  static QHash<QString, QIcon> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return *it;
  Q_INIT_RESOURCE(icons);
  const QIcon icon = RenderSvgIcon(QStringLiteral(":/icons/%1.svg").arg(name), 24);
  cache.insert(name, icon);
  return icon;
}
