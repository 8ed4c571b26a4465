// irismender-cli: the command-line companion.
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "CliSignals.h"

namespace {

// Metafiles draw their text with Qt's fonts, which need a GUI application object; only those
// runs pay for one, without any display.
bool NeedsGui(const std::vector<std::string>& args)
{
  return std::any_of(args.begin(), args.end(), [](std::string a) {
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return a.size() > 4 && (a.ends_with(".wmf") || a.ends_with(".emf"));
  });
}

}  // namespace

int main(int argc, char** argv)
{
  CliRemoveTemporaryFilesOnSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<QGuiApplication> gui;
  if (NeedsGui(args)) {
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
  const int rc = RunCli(args, std::cout, std::cerr);
  std::cout.flush();
  return std::cout ? rc : cliFailed;
}
