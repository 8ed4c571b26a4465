// irismender-cli: the batch companion of Iris Mender.
#include <iostream>

#include "CliCommands.h"

int main(int argc, char** argv)
{
  std::vector<std::string> args(argv + 1, argv + argc);
  const int rc = RunCli(args, std::cout, std::cerr);
  std::cout.flush();
  return std::cout ? rc : cliFailed;
}
