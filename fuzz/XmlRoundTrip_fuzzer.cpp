// libFuzzer target: parse, write, parse again; the two trees must agree.
#include <cstdio>
#include <cstdlib>

#include "XmlFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string problem = XmlFuzzRoundTrip(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
