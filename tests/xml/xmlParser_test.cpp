// TxmlParser: the trees that well-formed and malformed inputs build, entity decoding, the
// buffer growth, and inputs deep or long enough to expose recursion or quadratic work.
#include "xmlParser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestUtil.h"
#include "XmlTestUtil.h"
#include "xmlWriter.h"

using xmltest::Dump;

namespace {

std::string Tree(const std::string& xml)
{
  return Dump(*ParseText(xml));
}

}  // namespace

TEST(TxmlParser, Trees)
{
  struct Case {
    std::string xml, tree;
  } cases[] = {
      {"<a x=\"1\" /><b x=\"2\"/>", "a{x=1},b{x=2}"},
      {"<a/><b></b><c/>", "a/(b,c/)"},  // "a/" is a name and stays open
      {"<a/><b></a/><c />", "a/(b),c"},
      {"<a x='1'>", "a{x='1'}"},
      {"<a b>", "a{b}"},
      {"<a x=1 y=two>", "a{x=1|y=two}"},
      {"<a x = \"1\">", "a{x=1}"},
      {"<a x=\"&lt;&quot;&amp;&gt;\">", "a{x=<\"&>}"},
      {"<a x=\"l1\r\nl2\tz\">", "a{x=l1  l2\tz}"},
      {"<a x=\"1&#10;2&#13;3\" /><b />", "a{x=1 2 3},b"},  // line breaks from entities too
      {"<a>x &amp; y</a>", "a'x & y'"},
      {"<a> &#65;&#x42; </a>", "a'AB'"},
      {"<a>one<b />two</a>", "a'two'(b)"},
      {"<a>x > y</a>", "a'y'"},
      {"<a><b><c></Stray><d />", "a(b(c)),d"},
      {"<A><b></a><c />", "A(b),c"},
      {"<?xml version=\"1.0\" encoding=\"x\"?><!DOCTYPE a><a><?pi x?><b /></a>", "a(b)"},
      {"<!-- c --><a>  </a>", "#[ c ],a"},
      {"<a><b><c>", "a(b(c))"},
      {"<a x=1", "a"},  // an unquoted value cut by the end is lost
      {"<a x=\"1", "a{x=1}"},
      {"<a>", "a"},
      {"", ""},
      {"   \r\n", ""},
      {"just text", ""},  // text at the top level goes to the root, which is never written
  };
  for (const Case& c : cases) EXPECT_EQ(Tree(c.xml), c.tree) << c.xml;
}

// Inputs that once stopped building or swallowed later keys: everything after them stays.
TEST(TxmlParser, NothingAfterAnOddConstructIsLost)
{
  struct Case {
    std::string xml, tree;
  } cases[] = {
      {"<!----><Desktop Path=\"/p\"/>", "#[],Desktop{Path=/p}"},
      {"<a></ a><b x=\"1\" />", "a,b{x=1}"},
      {"<a><b></ ><c />", "a(b),c"},
      {"<!-- note ---><Desktop Path=\"/p\"/>", "#[ note -],Desktop{Path=/p}"},
      {"<!-- a -x- b --><c />", "#[ a -x- b ],c"},
      {"<!-- -- --><c />", "#[ -- ],c"},
      {"<Item>/photos/u/</Item><Item>/</Item><b />", "Item'/photos/u/',Item'/',b"},
      {"<a>x/</a><b />", "a'x/',b"},
      {"<a>x/>y</a><b />", "a'x',b"},  // "/>" in text closes the element as before
      {"<a><", "a()"},                 // a '<' at the very end is an unnamed element
  };
  for (const Case& c : cases) EXPECT_EQ(Tree(c.xml), c.tree) << c.xml;
}

TEST(TxmlParser, MalformedInputNeverFails)
{
  const std::string inputs[] = {
      std::string("<a>\0x</a><b x=\"1\0 2\" />", 23),
      std::string("\0\0\0<\0>", 6),
      "<a><!-- never ends",
      "<a>R&",
      "<a>&#65",
      "<a>&#",
      "<a x=\"&",
      "</",
      "<",
      "/",
      "/>",
      ">>>",
      "<<<>>>///",
      "<!",
      "<!-",
      "<!--",
      "<!---",
      "<?",
      "<a b=\"",
      "<a/",
      "<a x=/>",
      "</a></b></c>",
      "<a ==\"=\" / / />",
  };
  for (const std::string& in : inputs) {
    auto root = ParseText(in);
    // Writing and reading back must work on whatever tree came out.
    ParseText(SaveToString(*root));
  }
  EXPECT_EQ(Tree(std::string("<a>\0x</a><b x=\"1\0 2\" />", 23)), "a'x',b{x=1}");
  EXPECT_EQ(Tree("<a><!-- never ends"), "a(#[ never ends])");
  EXPECT_EQ(Tree("<a>R&"), "a'R&'");
  EXPECT_EQ(Tree("<a>&#65"), "a'&#65'");
  EXPECT_EQ(Tree("</a></b></c>"), "");
}

TEST(TxmlParser, GivenRootIsRefilledAndKept)
{
  TxmlNode root;
  root.Name = "Mine";
  root.AddChildNamed("old");
  {
    TxmlParser p(&root);
    p.LoadFromMemory("<new></Mine><after />");
    EXPECT_EQ(p.TakeRoot(), nullptr);
  }
  // An end tag naming the root does not lead above it.
  EXPECT_EQ(Dump(root), "new,after");
}

TEST(TxmlParser, ParseFile)
{
  const std::string folder = xmltest::NewTempFolder();
  EXPECT_EQ(ParseFile(folder + "/missing.xml")->ChildCount(), 0);
  EXPECT_EQ(ParseFile(folder)->ChildCount(), 0);  // a folder is no file
  xmltest::WriteFile(folder + "/d.xml", "<?xml version=\"1.0\"?>\r\n<Desktop Path=\"/p\" />\r\n");
  auto root = ParseFile(folder + "/d.xml");
  EXPECT_EQ(root->Name, "Root");
  EXPECT_EQ(Dump(*root), "Desktop{Path=/p}");
}

TEST(TxmlParser, UnreadableFileRaises)
{
  // A link to itself is there but cannot be opened, whoever runs the test.
  const std::string path = xmltest::NewTempFolder() + "/loop.xml";
  ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0);
  EXPECT_THROW(ParseFile(path), EFileError);
  // A pipe is refused instead of waited on.
  const std::string pipe = xmltest::NewTempFolder() + "/pipe.xml";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_THROW(ParseFile(pipe), EFileError);
}

TEST(DecodeText, Entities)
{
  struct Case {
    std::string in, out;
  } cases[] = {
      {"x &amp; y", "x & y"},
      {"&lt;&gt;&quot;&nbsp;", "<>\" "},
      {"&#65;&#x42;&#X43;&#$44;&#0x45;&#0X46;", "ABCDEF"},
      {"&#321;", "\xC5\x81"},  // the text is UTF-8
      {"&#233;&#xE9;", "\xC3\xA9\xC3\xA9"},
      {"&#x20AC;&#x1F600;", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"&#xD800;", "\xEF\xBF\xBD"},  // a surrogate is no character
      {"&#65x;", "A"},               // the valid leading part
      {"&#zz;", std::string(1, '\0')},
      {"&apos;", "apos;"},  // unknown: the '&' is dropped
      {"&a", "a"},
      {"&&", "&"},
      {"a&", "a&"},    // a trailing '&' stays
      {"a&#", "a&#"},  // an unterminated reference stays
      {"a&#12", "a&#12"},
      {"&#4294967361;", "\xEF\xBF\xBD"},  // beyond U+10FFFF, without overflowing
      {std::string("a\0&amp;", 7), "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeText(c.in), c.out) << c.in;
    EXPECT_LE(DecodeText(c.in).size(), c.in.size());
  }
}

TEST(TBufferedString, GrowsGeometrically)
{
  TBufferedString b;
  EXPECT_EQ(b.Capacity(), 255u);
  int reallocations = 0;
  size_t cap = b.Capacity();
  for (int i = 0; i < 1 << 20; ++i) {
    b.Append('x');
    if (b.Capacity() != cap) {
      ++reallocations;
      cap = b.Capacity();
    }
  }
  EXPECT_LE(reallocations, 20);
  EXPECT_EQ(b.Size(), size_t(1) << 20);
  b.Append(std::string(3000000, 'y'));
  EXPECT_EQ(b.Size(), (size_t(1) << 20) + 3000000);
  b.Clear();
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Capacity(), 255u);
  b.Append('/');
  EXPECT_TRUE(b.IsChar('/'));
  TBufferedString c;
  c.Append("ab");
  b.Append(c);
  EXPECT_EQ(b.Text(), "/ab");
}

TEST(TxmlParser, LongUnterminatedCommentIsReadInLinearTime)
{
  std::string xml = "<a><!--";
  xml.append(50u << 20, '-');
  auto root = ParseText(std::move(xml));
  ASSERT_EQ(root->Child(0)->ChildCount(), 1);
  EXPECT_EQ(root->Child(0)->Child(0)->Text.size(), 50u << 20);
}

TEST(TxmlParser, MillionNestedElements)
{
  const int depth = 1000000;
  std::string xml;
  xml.reserve(3 * depth);
  for (int i = 0; i < depth; ++i) xml += "<a>";
  const size_t read = xml.size();
  auto root = ParseText(std::move(xml));
  int d = 0;
  for (const TxmlNode* n = root.get(); n->ChildCount() == 1; n = n->Child(0)) ++d;
  EXPECT_EQ(d, depth);
  size_t bytes = 0;
  WriteDocument(*root, [&bytes](std::string_view piece) { bytes += piece.size(); });
  // Only the first levels are indented: the document written back stays near what was read.
  EXPECT_LE(bytes, 4 * read);
}
