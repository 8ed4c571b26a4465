// The XML writer: exact bytes, the element line forms, the signature skip, the indentation cap,
// file errors, and round trips through the parser.
#include "xmlWriter.h"

#include <gtest/gtest.h>

#include <sstream>

#include "XmlTestUtil.h"
#include "xmlParser.h"

using xmltest::Dump;

namespace {

const std::string kHead = "<?xml version=\"1.0\"?>\r\n<!-- created by Tessel XML package -->\r\n";

// The lines after the declaration and the signature.
std::string Body(const TxmlNode& root)
{
  const std::string all = SaveToString(root);
  EXPECT_EQ(all.substr(0, kHead.size()), kHead);
  return all.substr(kHead.size());
}

// The tree after writing and reading back, without the signature comment the writer adds.
std::string RoundTrip(const TxmlNode& root)
{
  auto back = ParseText(SaveToString(root));
  EXPECT_TRUE(back->ChildCount() > 0 && back->Child(0)->IsComment);
  back->DeleteChild(0);
  return Dump(*back);
}

}  // namespace

TEST(XmlWriter, WorkedExampleBytes)
{
  TxmlNode root;
  TxmlNode* sig = root.AddChild();
  sig->IsComment = true;
  sig->Text = " created by Tessel XML package ";
  root.AddChildNamed("Desktop")->SetAttribute("Path", "D:\\Photos\\2005");
  const std::string expected = kHead + "  <Desktop Path=\"D:\\Photos\\2005\" />\r\n";
  EXPECT_EQ(SaveToString(root), expected);
  // Reading it back and writing again gives the same three lines.
  auto again = ParseText(expected);
  EXPECT_EQ(Dump(*again), "#[ created by Tessel XML package ],Desktop{Path=D:\\Photos\\2005}");
  EXPECT_EQ(SaveToString(*again), expected);
}

TEST(XmlWriter, ElementLineForms)
{
  TxmlNode root;
  root.AddChildNamed("empty");
  TxmlNode* t = root.AddChildNamed("t");
  t->Text = "a<b";
  TxmlNode* p = root.AddChildNamed("p");
  p->SetAttribute("k", "v");
  p->Text = "pt";
  p->AddChildNamed("c")->SetAttribute("q", "say \"hi\" & go");
  TxmlNode* n = root.AddChildNamed("n");
  n->AddChildNamed("c");
  TxmlNode* c = root.AddChild();
  c->IsComment = true;
  c->Text = " a & <b> ";
  root.AddChild();  // nothing to write
  TxmlNode* e = root.AddChild();
  e->Attributes.Add("word");  // an entry without '=' has an empty name
  EXPECT_EQ(Body(root),
            "  <empty />\r\n"
            "  <t>a&lt;b</t>\r\n"
            "  <p k=\"v\" >pt\r\n"
            "    <c q=\"say &quot;hi&quot; &amp; go\" />\r\n"
            "  </p>\r\n"
            "  <n>\r\n"
            "    <c />\r\n"
            "  </n>\r\n"
            "  <!-- a & <b> -->\r\n"
            "  < =\"\" />\r\n");
}

TEST(XmlWriter, DuplicateNamesWriteTheFirstValue)
{
  TxmlNode root;
  root.AddChildNamed("a")->Attributes.SetText("x=1\r\nX=2\r\ny=3");
  EXPECT_EQ(Body(root), "  <a x=\"1\" X=\"1\" y=\"3\" />\r\n");
}

// The attribute reader takes '/' with the byte after it, so "x/" followed by '=' would hide the
// '=' and let the value's quote swallow the next key.
TEST(XmlWriter, AttributeNameEndingInSlash)
{
  EXPECT_EQ(WrittenAttributeName(""), "");
  EXPECT_EQ(WrittenAttributeName("a"), "a");
  EXPECT_EQ(WrittenAttributeName("a/"), "a/ ");
  EXPECT_EQ(WrittenAttributeName("a//"), "a//");
  EXPECT_EQ(WrittenAttributeName("a///"), "a/// ");
  EXPECT_EQ(WrittenAttributeName("a/b"), "a/b");
  auto d = ParseText("<a x/=\"2x=\"2\"/><Desktop Path=\"/p\"/>");
  EXPECT_EQ(Dump(*d), "a{x/=\"2x=2},Desktop{Path=/p}");
  EXPECT_EQ(RoundTrip(*d), "a{x/ =\"2x=2},Desktop{Path=/p}");
}

TEST(XmlWriter, OnlyTheSignatureCommentIsSkipped)
{
  const std::string sig = " created by Tessel XML package ";
  TxmlNode root;
  TxmlNode* c = root.AddChild();
  c->IsComment = true;
  c->Text = sig;
  root.AddChildNamed("Note")->Text = sig;
  TxmlNode* list = root.AddChildNamed("List");
  list->AddChildNamed("Item")->Text = sig;
  TxmlNode* empty = root.AddChild();
  empty->IsComment = true;
  EXPECT_EQ(RoundTrip(root), "Note'created by Tessel XML package',List(Item'created by Tessel XML package'),#[]");
}

TEST(XmlWriter, IndentationIsCapped)
{
  TxmlNode root;
  TxmlNode* n = &root;
  for (int i = 0; i < 70; ++i) n = n->AddChildNamed("a");
  const std::string body = Body(root);
  EXPECT_NE(body.find("\r\n" + std::string(2 * 63, ' ') + "<a>\r\n"), std::string::npos);
  EXPECT_EQ(body.find(std::string(2 * kXmlMaxIndentLevel + 1, ' ')), std::string::npos);
  EXPECT_EQ(RoundTrip(root), Dump(root));
}

TEST(XmlWriter, WrittenTextIsValidUtf8)
{
  TxmlNode root;
  TxmlNode* a = root.AddChildNamed("a\xFF");
  a->Text = "caf\xC3\xA9 \xE9t\xC3";  // one good sequence, a Latin-1 byte, a cut sequence
  const std::string body = Body(root);
  EXPECT_NE(body.find("<a\xEF\xBF\xBD>caf\xC3\xA9 \xEF\xBF\xBDt\xEF\xBF\xBD</a\xEF\xBF\xBD>"), std::string::npos)
      << body;
}

TEST(XmlWriter, DeepTreeOutputIsLinear)
{
  TxmlNode root;
  TxmlNode* n = &root;
  const int depth = 100000;
  for (int i = 0; i < depth; ++i) n = n->AddChildNamed("a");
  const std::string all = SaveToString(root);
  EXPECT_LE(all.size(), size_t(depth) * 12 + size_t(kXmlMaxIndentLevel) * 2 * (2 * kXmlMaxIndentLevel + 12));
  auto back = ParseText(all);
  int d = 0;
  for (const TxmlNode* m = back->Child(1); m->ChildCount() == 1; m = m->Child(0)) ++d;
  EXPECT_EQ(d + 1, depth);
}

TEST(XmlWriter, ManyAttributesAreWrittenInLinearTime)
{
  TxmlNode root;
  TxmlNode* a = root.AddChildNamed("a");
  const int count = 200000;
  for (int i = 0; i < count; ++i) a->Attributes.Add("n" + std::to_string(i) + "=" + std::to_string(i));
  auto back = ParseText(SaveToString(root));
  ASSERT_EQ(back->Child(1)->Attributes.Count(), count);
  EXPECT_EQ(back->Child(1)->Attributes.Line(count - 1), "n199999=199999");
}

TEST(XmlWriter, StreamAndFile)
{
  TxmlNode root;
  root.AddChildNamed("Desktop")->SetAttribute("Path", "/p");
  std::ostringstream s;
  SaveToStream(root, s);
  EXPECT_EQ(s.str(), SaveToString(root));

  const std::string folder = xmltest::NewTempFolder();
  xmltest::WriteFile(folder + "/d.xml", std::string(10000, 'z'));
  SaveToFile(root, folder + "/d.xml");  // replaces the old content entirely
  EXPECT_EQ(xmltest::ReadFile(folder + "/d.xml"), SaveToString(root));
  EXPECT_THROW(SaveToFile(root, folder + "/missing/d.xml"), EFileError);
  EXPECT_THROW(SaveToFile(root, folder), EFileError);
}

TEST(EncodeText, Escapes)
{
  EXPECT_EQ(EncodeText("\"a\" & <b> 'c'"), "&quot;a&quot; &amp; &lt;b&gt; 'c'");
  EXPECT_EQ(EncodeText(std::string("a\0<", 3)), "a");
  EXPECT_EQ(DecodeText(EncodeText("&amp; <&> \"q\"")), "&amp; <&> \"q\"");
}

// Values and texts with markup characters survive a save and a load; the documented losses
// (trimmed text, CR and LF in attribute values as spaces) are kept.
TEST(XmlWriter, RoundTrips)
{
  const std::string values[] = {"&",  "<",  ">",   "\"",  "a & b < c > d \"e\"", "&amp;", "/photos/u/",
                                "/",  "a/", "x/>", "-->", "<!-- x -->",          "a\tb",  "\xC3\xA9t\xC3\xA9",
                                "'q'"};
  for (const std::string& v : values) {
    TxmlNode root;
    TxmlNode* k = root.AddChildNamed("Key");
    k->SetAttribute("Value", v);
    TxmlNode* list = k->AddChildNamed("List");
    list->AddChildNamed("Item")->Text = v;
    list->AddChildNamed("Item")->Text = "after";
    root.AddChildNamed("Next")->SetAttribute("v", "1");
    EXPECT_EQ(RoundTrip(root), Dump(root)) << v;
  }
  TxmlNode root;
  root.AddChildNamed("a")->SetAttribute("v", "l1\r\nl2");
  root.AddChildNamed("b")->Text = "  padded  ";
  EXPECT_EQ(RoundTrip(root), "a{v=l1  l2},b'padded'");
}
