// Entry points of the XML fuzzers: the parser's invariants, and a write and read-back that
// must give the same tree up to the documented losses.
#include "XmlFuzzTargets.h"

#include <string_view>
#include <vector>

#include "xmlNode.h"
#include "xmlParser.h"
#include "xmlText.h"
#include "xmlWriter.h"

namespace {

void Field(std::string& out, std::string_view s)
{
  out += std::to_string(s.size());
  out += ':';
  out += s;
}

std::string CutAtNul(std::string_view s)
{
  return std::string(s.substr(0, s.find('\0')));
}

// What a value becomes after writing and reading: cut at NUL, CR and LF as spaces.
std::string WrittenValue(std::string_view v)
{
  std::string s = CutAtNul(v);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// What the writer makes of a field's bytes: valid UTF-8.
std::string Utf8(std::string_view v)
{
  std::string out;
  AppendValidUtf8(out, v);
  return out;
}

// Whether the writer leaves the node out: the signature comment, and an element without
// name, attributes, text or children.
bool Skipped(const TxmlNode& n)
{
  if (n.IsComment) return n.Text == kXmlSignature;
  return n.Name.empty() && n.Attributes.Count() == 0 && n.Text.empty() && n.ChildCount() == 0;
}

// A canonical text of node's children. With expectWritten, each node is pictured as writing
// and reading it back should give it.
std::string Canon(const TxmlNode& node, bool expectWritten)
{
  std::string out;
  WalkChildren(
      node,
      [&](const TxmlNode& c, int) {
        if (expectWritten && Skipped(c)) return false;
        if (c.IsComment) {
          out += 'C';
          Field(out, expectWritten ? Utf8(c.Text) : c.Text);
        } else {
          out += 'E';
          Field(out, expectWritten ? Utf8(c.Name) : c.Name);
          out += std::to_string(c.Attributes.Count()) + "[";
          for (int i = 0; i < c.Attributes.Count(); ++i) {
            if (expectWritten) {
              const std::string name = c.Attributes.Name(i);
              Field(out, Utf8(WrittenAttributeName(name) + "=" + WrittenValue(c.Attributes.Value(name))));
            } else {
              Field(out, c.Attributes.Line(i));
            }
          }
          out += ']';
          Field(out, expectWritten ? Utf8(xmltext::Trim(CutAtNul(c.Text))) : c.Text);
        }
        out += '(';
        return true;
      },
      [&](const TxmlNode&, int) { out += ')'; });
  return out;
}

// Whether the tree holds an element whose end tag cannot name it: the tag-name reader stops at
// once on a name's first byte when it is NUL, TAB, LF, CR, space, '>' or '?', so such an
// element with text or children is closed by an empty or stray end tag when read back.
bool HasUnclosableElement(const TxmlNode& root)
{
  std::vector<const TxmlNode*> work{&root};
  while (!work.empty()) {
    const TxmlNode* n = work.back();
    work.pop_back();
    for (const TxmlNode* c : n->Children()) {
      if (!c->IsComment && !c->Name.empty() && (c->ChildCount() > 0 || !c->Text.empty())) {
        const char first = c->Name[0];
        if (first == 0 || first == '\t' || first == '\n' || first == '\r' || first == ' ' || first == '>' ||
            first == '?')
          return true;
      }
      work.push_back(c);
    }
  }
  return false;
}

}  // namespace

std::string XmlFuzzParse(const uint8_t* data, size_t size)
{
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (DecodeText(bytes).size() > size) return "DecodeText grew its input";
  std::unique_ptr<TxmlNode> root = ParseText(std::string(bytes));
  if (root->Name != "Root" || root->Parent()) return "root is not a fresh Root";

  std::vector<TxmlNode*> work{root.get()};
  int checked = 0;
  TxmlNode* last = root.get();
  while (!work.empty()) {
    TxmlNode* n = work.back();
    work.pop_back();
    for (TxmlNode* c : n->Children()) {
      if (c->Parent() != n) return "child with a wrong parent link";
      if (c->IsComment && (c->ChildCount() > 0 || c->Attributes.Count() > 0 || !c->Name.empty()))
        return "comment with children, attributes or a name";
      if (c->IsComment && c->Text.find("-->") != std::string::npos) return "comment text holds -->";
      for (const std::string& line : c->Attributes.Lines())
        if (line.find_first_of("\r\n") != std::string::npos) return "attribute entry with a line break";
      if (!c->IsComment && checked++ < 64 && c->Attributes.Count() > 0) {
        // The readers of typed values must cope with whatever the file holds.
        const std::string name = c->Attributes.Name(0);
        c->GetAttributeInt(name);
        c->GetAttributeBool(name);
        c->GetAttributeDateTime(name);
        c->GetAttributeSet(name, "a,b;c,,d", 0);
        c->GetAttributeIndex(name, "a,b;c,,d", -1);
      }
      last = c;
      work.push_back(c);
    }
  }
  last->GetPath();
  root->FindDeep("", "a", "b");
  root->SortChildren("a", true);
  return "";
}

std::string XmlFuzzRoundTrip(const uint8_t* data, size_t size)
{
  std::unique_ptr<TxmlNode> first = ParseText(std::string(reinterpret_cast<const char*>(data), size));
  const std::string text = SaveToString(*first);
  std::unique_ptr<TxmlNode> second = ParseText(text);
  // The writer puts its own signature comment first.
  if (second->ChildCount() == 0 || !second->Child(0)->IsComment || second->Child(0)->Text != kXmlSignature)
    return "written document does not start with the signature";
  second->DeleteChild(0);
  if (HasUnclosableElement(*first)) return "";
  if (Canon(*second, false) != Canon(*first, true)) return "tree changed by writing and reading back";
  // A second pass changes nothing more.
  if (SaveToString(*second) != SaveToString(*ParseText(SaveToString(*second))))
    return "second write differs from the first";
  return "";
}
