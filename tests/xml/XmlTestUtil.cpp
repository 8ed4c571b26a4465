// Helpers of the XML tests.
#include "XmlTestUtil.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "TestUtil.h"

namespace xmltest {

std::string Dump(const TxmlNode& node)
{
  // Iterative, so that deep trees can be pictured too.
  std::string out;
  struct Frame {
    const TxmlNode* n;
    size_t next;
  };
  std::vector<Frame> stack{{&node, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.n->Children().size()) {
      if (f.next > 0) out += ",";
      const TxmlNode* c = f.n->Children()[f.next++];
      if (c->IsComment) {
        out += "#[" + c->Text + "]";
        if (c->ChildCount() == 0) continue;
      } else {
        out += c->Name;
        if (c->Attributes.Count() > 0) {
          out += "{";
          for (int i = 0; i < c->Attributes.Count(); ++i) out += (i ? "|" : "") + c->Attributes.Line(i);
          out += "}";
        }
        if (!c->Text.empty()) out += "'" + c->Text + "'";
      }
      if (c->ChildCount() > 0) {
        out += "(";
        stack.push_back({c, 0});
      }
    } else {
      if (stack.size() > 1) out += ")";
      stack.pop_back();
    }
  }
  return out;
}

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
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
  if (!mkdtemp(templ.data())) return testutil::TempDir();
  return templ;
}

}  // namespace xmltest
