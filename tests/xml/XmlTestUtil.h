// Helpers of the XML tests: a one-line picture of a tree and file helpers.
#pragma once

#include <string>

#include "xInterfaced.h"
#include "xmlNode.h"

namespace xmltest {

// The children of node as "name{attr lines|...}'text'(children)", comments as "#[text]".
std::string Dump(const TxmlNode& node);
// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// A new empty folder under the test's temporary folder.
std::string NewTempFolder();

// The message of the ESafeCallError that op raises, or "" when it raises none.
template <class Op>
std::string ErrorOf(Op&& op)
{
  try {
    op();
  } catch (const ESafeCallError& e) {
    return e.what();
  }
  return "";
}

}  // namespace xmltest
