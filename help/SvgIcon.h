// Icons drawn from SVG files into pixmaps, so no icon-engine plugin is needed.
#pragma once

#include <QIcon>
#include <QString>

// The SVG file at path rendered at size and at twice that size for dense screens; a null icon
// when the file is missing or not SVG.
QIcon RenderSvgIcon(const QString& path, int size);
