// irismender-cli: the command-line companion. The program most runs start has no GUI library:
// metafiles draw their text with Qt's fonts, so a run that touches one is handed to the same
// commands built with Qt (irismender-cli-qt beside it), which makes a GUI application object
// without any display.
#ifdef IRIS_CLI_WITH_QT
#include <QGuiApplication>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "CliSignals.h"
#include "FormatTable.h"
#include "ImageFiles.h"

namespace {

// Whether a metafile takes part: an argument named as one, or an existing file that is one by
// its content.
bool NeedsMetafiles(const std::vector<std::string>& args)
{
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    std::string a = arg;
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (a.size() > 4 && (a.ends_with(".wmf") || a.ends_with(".emf"))) return true;
    struct stat st;
    if (arg.starts_with("-") || ::stat(arg.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const TIEFormatRecord* rec = IEFormatOfContent(arg);
    return rec && rec->NeedsGui;
  });
}

#ifndef IRIS_CLI_WITH_QT
// Runs the Qt build of the commands from this program's own folder with the same arguments;
// returns only when it cannot be started.
void HandToQtBuild(char** argv)
{
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  std::string path(self);
  path.erase(path.rfind('/') + 1);
  path += "irismender-cli-qt";
  ::execv(path.c_str(), argv);
}
#endif

}  // namespace

int main(int argc, char** argv)
{
  CliRemoveTemporaryFilesOnSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
#ifdef IRIS_CLI_WITH_QT
  std::unique_ptr<QGuiApplication> gui;
  if (NeedsMetafiles(args)) {
    // The companion reports its own errors; Qt's notes about the desktop it does not use
    // would only clutter them.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt sees the program's name only: the command's own arguments are never Qt options.
    static int qtArgc = 1;
    gui = std::make_unique<QGuiApplication>(qtArgc, argv);
  }
#else
  // Without the Qt build beside it the metafile rows say that they need the GUI library.
  if (NeedsMetafiles(args)) HandToQtBuild(argv);
#endif
  const int rc = RunCli(args, std::cout, std::cerr);
  std::cout.flush();
  return std::cout ? rc : cliFailed;
}
