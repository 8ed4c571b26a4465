// The desktop settings: the last folder, kept in desktop.xml.
#include "DesktopSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include "MainForm.h"
#include "PathUtils.h"
#include "XMLIni.h"
#include "frShell.h"

QString GetAppDataFolder()
{
  QString path;
  if (GetSpecialFolder(CSIDL_APPDATA, path)) return path;
  return IncludeTrailingSlash(QDir::tempPath());
}

bool GetSpecialFolder(int Csidl, QString& Path)
{
  QStandardPaths::StandardLocation where;
  switch (Csidl) {
    case CSIDL_APPDATA:
      where = QStandardPaths::GenericConfigLocation;
      break;
    case CSIDL_MYPICTURES:
      where = QStandardPaths::PicturesLocation;
      break;
    case CSIDL_PERSONAL:
      where = QStandardPaths::DocumentsLocation;
      break;
    default:
      Path.clear();
      return false;
  }
  Path = QStandardPaths::writableLocation(where);
  // The configuration folder is made when the settings are saved; the others must exist.
  if (!Path.isEmpty() && (Csidl == CSIDL_APPDATA || QFileInfo(Path).isDir())) return true;
  Path.clear();
  return false;
}

QString DesktopDataFolder()
{
  return IncludeTrailingSlash(GetAppDataFolder()) + "Quillmoor/IrisMender/";
}

void TMainForm::LoadDesktop()
{
  // A settings file that cannot be read restores nothing, without a message.
  TxPtr<IXMLIni> ini;
  try {
    ini = CreateXMLIni((DataFolder + "desktop.xml").toStdWString());
  } catch (const std::exception&) {
    return;
  }
  // The first start, with no settings file yet, opens the pictures folder too.
  QString path;
  if (ini->OpenKey(L"Desktop", false, -1))
    path = QString::fromStdWString(ini->ReadString(L"Path", L""));
  else if (QFileInfo::exists(DataFolder + "desktop.xml"))
    return;
  if (path.isEmpty() && !GetSpecialFolder(CSIDL_MYPICTURES, path)) GetSpecialFolder(CSIDL_PERSONAL, path);
  ShellFrame->SetCurrentFolder(path);
}

namespace {

// Whether a file holds XML that other tools read: a damaged settings file (cut short, or edited
// by hand) is read tolerantly but would be written back with its damage.
bool IsWellFormedXml(const QString& fileName)
{
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return false;
  QXmlStreamReader reader(&f);
  while (!reader.atEnd()) reader.readNext();
  return !reader.hasError();
}

}  // namespace

void TMainForm::SaveDesktop()
{
  // The file holds this one setting: a damaged one is written afresh rather than carried on.
  const QString file = DataFolder + "desktop.xml";
  if (QFileInfo(file).isFile() && !IsWellFormedXml(file)) QFile::remove(file);
  // The store is made on the file as it is; one that cannot be read cannot be kept either,
  // and closing the window goes on (the folder is lost silently, as a failed save is).
  TxPtr<IXMLIni> ini;
  try {
    ini = CreateXMLIni((DataFolder + "desktop.xml").toStdWString());
  } catch (const std::exception&) {
    return;
  }
  if (ini->OpenKey(L"Desktop", true, -1)) ini->WriteString(L"Path", ShellFrame->GetCurrentFolder().toStdWString());
  ini->Save();
}
