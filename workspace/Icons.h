// The program's button pictures, drawn from its own SVG files.
#pragma once

#include <QIcon>
#include <QString>

// The icon named name (":/icons/<name>.svg"), rendered for 24 and 48 pixels; a null icon when
// there is no such file.
QIcon LoadIcon(const QString& name);
