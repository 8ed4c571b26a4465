// The desktop settings: where the settings file lives and the folders that stand in for the
// shell's special folders.
#pragma once

#include <QString>

// Shell folder identifiers the system asks for.
enum : int { CSIDL_PERSONAL = 12, CSIDL_APPDATA = 26, CSIDL_MYPICTURES = 39 };

// The per-user application-data folder ($XDG_CONFIG_HOME, else ~/.config), or the temporary
// folder with a trailing slash when there is none.
QString GetAppDataFolder();
// The path of a special folder (no separator appended) when it exists: 26 application data,
// 39 pictures, 12 documents. False, with an empty path, otherwise.
bool GetSpecialFolder(int Csidl, QString& Path);
// IncludeTrailingSlash(GetAppDataFolder()) + "Quillmoor/IrisMender/".
QString DesktopDataFolder();
