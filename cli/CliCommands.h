// irismender-cli: reading, converting and correcting photos from the command line with the
// program's own image-file layer, selection tools and corrections.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Exit codes of the command line.
enum TCliExit : int { cliOk = 0, cliFailed = 1, cliUsage = 2 };

// The usage text printed by --help and after a bad argument.
std::string CliUsage();

// What a command did, for a caller that runs many (the album of fix).
struct TCliReport {
  int eyesFixed = 0;  // red eyes that fix found and corrected
};

// Runs one command line (args without the program name): "info FILE", "convert IN OUT",
// "fix IN OUT [selection, eye and lens options]", "fix --auto ... IN..." (an album), "detect IN"
// or "--help". Results go to out; a failure prints one
// line naming the file and the cause to err and returns cliFailed; bad arguments print the
// problem and the usage to err and return cliUsage. Never throws.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, TCliReport* report = nullptr);
