// Path and text helpers.
#include "PathUtils.h"

QString IncludeTrailingSlash(const QString& Path)
{
  if (Path.isEmpty()) return Path;
  if (Path.endsWith('/') || Path.endsWith('\\')) return Path;
  // Only a path of exactly one character counts as a drive: "c" becomes "c:\", while "ab" holds no
  // slash and becomes "ab\".
  if (Path.size() == 1 && ((Path[0] >= 'A' && Path[0] <= 'Z') || (Path[0] >= 'a' && Path[0] <= 'z')))
    return Path + ":\\";
  // The separator follows the path's own style: "/home/me" gets "/", "C:\Photos" gets "\".
  return Path + (Path.contains('/') ? "/" : "\\");
}

bool SameTextAscii(const QString& a, const QString& b)
{
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    QChar x = a[i], y = b[i];
    // Only code points below 128 are folded, 'A'..'Z' by adding 32 to reach 'a'..'z', so "É" and
    // "é" still differ.
    if (x.unicode() < 128) x = QChar(x.toLatin1() >= 'A' && x.toLatin1() <= 'Z' ? x.toLatin1() + 32 : x.toLatin1());
    if (y.unicode() < 128) y = QChar(y.toLatin1() >= 'A' && y.toLatin1() <= 'Z' ? y.toLatin1() + 32 : y.toLatin1());
    if (x != y) return false;
  }
  return true;
}

QString ExtractFilePath(const QString& FileName)
{
  // lastIndexOf gives -1 when a character is absent, so the maximum is -1 only when no separator
  // occurs, which yields an empty result; "C:\a\b.jpg" gives "C:\a\", "c:pic.jpg" gives "c:".
  const qsizetype i = std::max({FileName.lastIndexOf('/'), FileName.lastIndexOf('\\'), FileName.lastIndexOf(':')});
  return i < 0 ? QString() : FileName.left(i + 1);
}
