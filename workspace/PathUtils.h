// Path and text helpers of the workspace.
#pragma once

#include <QString>

// An empty path stays empty; one ending in "/" or "\" stays as it is; a single letter A..Z
// gets ":\" (a drive); otherwise "/" is appended when the path holds a "/" anywhere, else "\".
QString IncludeTrailingSlash(const QString& Path);
// Equal texts when the case of ASCII letters is ignored (other letters must match exactly).
bool SameTextAscii(const QString& a, const QString& b);
// The folder part of a file name: up to and including its last "/", "\" or drive colon.
QString ExtractFilePath(const QString& FileName);
