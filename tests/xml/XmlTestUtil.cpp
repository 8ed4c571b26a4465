// Helpers of the XML tests.
#include "XmlTestUtil.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TestUtil.h"

namespace xmltest {

// WalkChildren takes a callback run when a node is entered and one run when it is left, so a
// parent's "(" is written on entry and its ")" only after all of its children are done.
std::string Dump(const TxmlNode& node)
{
  std::string out;
  bool first = true;
  WalkChildren(
      node,
      [&](const TxmlNode& c, int) {
        // A comma goes before every entry except the first child written inside a fresh "(" or at
        // the top level.
        if (!first) out += ",";
        if (c.IsComment) {
          out += "#[" + c.Text + "]";
        } else {
          out += c.Name;
          if (c.Attributes.Count() > 0) {
            out += "{";
            for (int i = 0; i < c.Attributes.Count(); ++i) out += (i ? "|" : "") + c.Attributes.Line(i);
            out += "}";
          }
          if (!c.Text.empty()) out += "'" + c.Text + "'";
        }
        if (c.ChildCount() > 0) out += "(";
        // After a node that opened "(", its first child must not get a comma; after a leaf, the
        // next sibling needs one.
        first = c.ChildCount() > 0;
        return true;
      },
      [&](const TxmlNode& c, int) {
        if (c.ChildCount() > 0) out += ")";
        // Once a node is closed, anything that follows at the same level is a later sibling and
        // gets a comma.
        first = false;
      });
  return out;
}

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // If the file could not be opened, the stream copy fails and the result stays "", as the header
  // promises.
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string NewTempFolder()
{
  std::string templ = testutil::TempDir() + "/xml-XXXXXX";
  // mkdtemp replaces the XXXXXX in place. On failure the shared temporary folder is returned, so
  // the tests still run but without a folder of their own.
  if (!mkdtemp(templ.data())) return testutil::TempDir();
  return templ;
}

}  // namespace xmltest
