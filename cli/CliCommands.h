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

// Runs one command line (args without the program name): "info FILE", "convert IN OUT",
// "fix IN OUT [selection and lens options]" or "--help". Results go to out; a failure prints one
// line naming the file and the cause to err and returns cliFailed; bad arguments print the
// problem and the usage to err and return cliUsage. Never throws.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
