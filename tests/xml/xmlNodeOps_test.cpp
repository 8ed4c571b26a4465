// Node operations: paths, typed attributes, lookups, Merge, Assign, SortChildren, Exchange.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "XmlTestUtil.h"
#include "xmlNode.h"
#include "xmlParser.h"
#include "xmlWriter.h"

using xmltest::Dump;

namespace {

std::unique_ptr<TxmlNode> Doc(const std::string& xml)
{
  // The result is a fresh root whose children are the top-level nodes of the text.
  return ParseText(xml);
}

// Today's date as a day count from 30 December 1899. Example: 1 January 1970 gives timegm 43200 at
// noon, floor(0.5) = 0, plus 25569 = 25569.
double Today()
{
  const time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  struct tm base = {};
  base.tm_year = t.tm_year;
  base.tm_mon = t.tm_mon;
  base.tm_mday = t.tm_mday;
  // Noon keeps the value well inside the day. The floor then drops the half day again.
  base.tm_hour = 12;
  // Days from 30 December 1899 by way of timegm, which ignores the time zone.
  return std::floor(double(timegm(&base)) / 86400.0) + 25569.0;
}

}  // namespace

TEST(NodePaths, ForcePathAndGetPath)
{
  TxmlNode root;
  root.Name = "Root";
  TxmlNode* c = root.ForcePath("a\\b\\c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Dump(root), "a(b(c))");
  // The returned node is the existing c, and no new nodes were made.
  EXPECT_EQ(root.ForcePath("\\\\A\\B\\\\c\\"), c);  // runs of '\' count as one, names ignore case
  EXPECT_EQ(Dump(root), "a(b(c))");
  // A path that is empty, or that holds only separators, names no node.
  EXPECT_EQ(root.ForcePath(""), nullptr);
  EXPECT_EQ(root.ForcePath("\\\\"), nullptr);
  EXPECT_EQ(c->GetPath(), "Root\\a\\b\\c");
  EXPECT_EQ(root.GetPath(), "Root");
  EXPECT_EQ(Doc("<Desktop/>")->Child(0)->GetPath(), "Root\\Desktop/");
}

TEST(TypedAttributes, BoolAndInt)
{
  TxmlNode n;
  // Only these spellings read as true. "yes" and any other text read as false.
  for (const char* v : {"TRUE", "1", "true"}) {
    n.SetAttribute("b", v);
    EXPECT_TRUE(n.GetAttributeBool("b")) << v;
  }
  for (const char* v : {"yes", "0", "False", ""}) {
    n.SetAttribute("b", v);
    EXPECT_FALSE(n.GetAttributeBool("b")) << v;
  }
  n.SetAttributeBool("b", true);
  EXPECT_EQ(n.GetAttribute("b"), "True");
  n.SetAttributeBool("b", false);
  EXPECT_EQ(n.GetAttribute("b"), "False");

  // INT32_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
  n.SetAttributeInt("i", -2147483647 - 1);
  EXPECT_EQ(n.GetAttribute("i"), "-2147483648");
  EXPECT_EQ(n.GetAttributeInt("i"), INT32_MIN);
  // A 0x prefix is read as hexadecimal. Text with trailing junk, such as "12abc", reads as 0.
  n.SetAttribute("i", "0x1F");
  EXPECT_EQ(n.GetAttributeInt("i"), 31);
  n.SetAttribute("i", "12abc");
  EXPECT_EQ(n.GetAttributeInt("i"), 0);
  EXPECT_EQ(n.GetAttributeInt("missing"), 0);
}

TEST(TypedAttributes, DateTime)
{
  TxmlNode n;
  const double dec31 = 38717.0;  // 31 December 2005
  // 14:30 is 52200 seconds, 52200 / 86400 ≈ 0.604 of a day.
  const double t1430 = (14 * 3600 + 30 * 60) / 86400.0;
  n.SetAttributeDateTime("d", dec31 + t1430);
  // The format is MMDDYY, a space, then HH:MM:SS.
  EXPECT_EQ(n.GetAttribute("d"), "123105 14:30:00");
  EXPECT_NEAR(n.GetAttributeDateTime("d"), dec31 + t1430, 1e-9);
  n.SetAttributeDateTime("d", dec31);
  // A whole day is written as the date alone, and a pure fraction as the time alone. Zero counts
  // as a time.
  EXPECT_EQ(n.GetAttribute("d"), "123105");
  EXPECT_EQ(n.GetAttributeDateTime("d"), dec31);
  n.SetAttributeDateTime("d", t1430);
  EXPECT_EQ(n.GetAttribute("d"), "14:30:00");
  EXPECT_NEAR(n.GetAttributeDateTime("d"), t1430, 1e-9);
  n.SetAttributeDateTime("d", 0);
  EXPECT_EQ(n.GetAttribute("d"), "00:00:00");
  n.SetAttributeDateTime("d", 25569.0);  // 1 January 1970: two-digit years from 69 are 19xx
  EXPECT_EQ(n.GetAttribute("d"), "010170");
  EXPECT_EQ(n.GetAttributeDateTime("d"), 25569.0);
  // A value that is NaN or too large for a date throws instead of writing text.
  EXPECT_THROW(n.SetAttributeDateTime("d", NAN), EXmlError);
  EXPECT_THROW(n.SetAttributeDateTime("d", 1e12), EXmlError);

  struct Case {
    const char* text;
    // A negative value means a day offset from today. The expected value is Today() + (value + 1).
    // For example, -1 + 10/24 becomes today at 10:00.
    double value;  // -1: today
  } cases[] = {
      {"xx123105", dec31},                  // the last six characters
      {"123105 25:00:00", dec31},           // a bad time reads as midnight
      {"023005 10:00:00", -1 + 10 / 24.0},  // 30 February is no date: today
      {"garbage", -1},
      {"", -1},
      {"7:5", (7 * 3600 + 5 * 60) / 86400.0},
      {"1:2:3:4", (3600 + 120 + 3) / 86400.0},
      {"ab:cd", 0},
  };
  for (const Case& c : cases) {
    n.SetAttribute("d", c.text);
    const double expected = c.value < 0 ? Today() + (c.value + 1) : c.value;
    EXPECT_NEAR(n.GetAttributeDateTime("d"), expected, 1e-9) << c.text;
  }
}

TEST(TypedAttributes, Sets)
{
  TxmlNode n;
  // The names are split at ',' or ';'. Bit i stands for name i, so 0b101 means Bold and Under.
  const char* names = "Bold,Italic;Under";
  n.SetAttributeSet("s", names, 0b101);
  EXPECT_EQ(n.GetAttribute("s"), "[Bold,Under]");
  EXPECT_EQ(n.GetAttributeSet("s", names, 0), 0b101u);
  n.SetAttribute("s", "(under italic)");
  // Parentheses, lower case and a space as separator are all accepted. under is bit 2 and italic
  // is bit 1, giving 0b110.
  EXPECT_EQ(n.GetAttributeSet("s", names, 0), 0b110u);
  n.SetAttribute("s", "{Bold;;nothing ,Under}");
  // Braces are accepted. Empty entries and the unknown name "nothing" are skipped.
  EXPECT_EQ(n.GetAttributeSet("s", names, 0), 0b101u);
  n.SetAttribute("s", "[]");
  EXPECT_EQ(n.GetAttributeSet("s", names, 0b111), 0u);  // starts empty, not from the default
  EXPECT_EQ(n.GetAttributeSet("missing", names, 0b10), 0b10u);
  n.SetAttributeSet("s", names, 0);
  EXPECT_EQ(n.GetAttribute("s"), "[]");
  n.SetAttributeSet("s", names, ~uint64_t(0));  // bits beyond the list are not written
  EXPECT_EQ(n.GetAttribute("s"), "[Bold,Italic,Under]");

  std::string many;
  for (int i = 0; i < 70; ++i) many += "n" + std::to_string(i) + ",";
  // With 70 names, bit 63 maps to n63. n64 has no bit in 64 bits and is ignored on reading.
  n.SetAttributeSet("s", many, uint64_t(1) << 63);
  EXPECT_EQ(n.GetAttribute("s"), "[n63]");
  n.SetAttribute("s", "[n63,n64]");
  EXPECT_EQ(n.GetAttributeSet("s", many, 0), uint64_t(1) << 63);
}

TEST(TypedAttributes, Index)
{
  TxmlNode n;
  n.SetAttribute("i", "B");
  // Values are matched to entries without regard to case.
  EXPECT_EQ(n.GetAttributeIndex("i", "a,b,c", -1), 1);
  EXPECT_EQ(n.GetAttributeIndex("i", "a, b,c", -1), -1);  // entries are not trimmed
  EXPECT_EQ(n.GetAttributeIndex("missing", "a,b", 7), 7);
  // Reading keeps the empty entry as index 1, unlike SetAttributeIndex below.
  EXPECT_EQ(n.GetAttributeIndex("missing", "a,,b", 7), 1);  // an empty entry finds the empty value
  // "a,,b;c" becomes a, b, c when written, so index 1 is b.
  n.SetAttributeIndex("i", "a,,b;c", 1);                    // runs of separators count as one here
  EXPECT_EQ(n.GetAttribute("i"), "b");
  // An index outside the list removes the attribute: here the earlier "b" is removed. Index -1
  // removes the "a" that was set just before.
  n.SetAttributeIndex("i", "a,b,c", 5);
  EXPECT_EQ(n.Attributes.Count(), 0);
  n.SetAttributeIndex("i", "a,b,c", 0);
  n.SetAttributeIndex("i", "a,b,c", -1);
  EXPECT_EQ(n.Attributes.Count(), 0);
}

TEST(Lookups, ByAttribute)
{
  // The parser turns &amp; into '&', so the first item's value is "&Open".
  auto d = Doc("<Item Name=\"&amp;Open\" /><Other Name=\"save\" k=\"1\" /><Item Name=\"Save\" k=\"2\" /><Item />");
  TxmlNode& r = *d;
  // Names and values are compared ignoring case and any '&', so "OPEN" matches "&Open" and "s&ave"
  // matches "Save".
  EXPECT_EQ(r.FindChildByAttribute("item", "name", "OPEN"), r.Child(0));
  EXPECT_EQ(r.FindChildByAttribute("Item", "Name", "s&ave"), r.Child(2));
  // An empty element name accepts any element, so Other is the first whose Name is save.
  EXPECT_EQ(r.FindChildByAttribute("", "Name", "save"), r.Child(1));
  // An empty value also matches a child that lacks the attribute.
  EXPECT_EQ(r.FindChildByAttribute("Item", "Name", ""), r.Child(3));
  EXPECT_EQ(r.FindChildByAttribute("None", "Name", "save"), nullptr);

  // Each name=value line must match. Here k=1 rules out the Save item.
  EXPECT_EQ(r.FindChildByAttributes("Item", "Name=save\r\nk=2"), r.Child(2));
  EXPECT_EQ(r.FindChildByAttributes("Item", "Name=save\r\nk=1"), nullptr);
  EXPECT_EQ(r.FindChildByAttributes("Item", ""), r.Child(0));
  EXPECT_EQ(r.FindChildByAttributes("", ""), nullptr);  // an empty name matches only unnamed children

  // When nothing matches, a child with that name is added, but the attribute is not set on it.
  TxmlNode* added = r.FindOrAddChild("New", "Name", "x");
  EXPECT_EQ(added, r.Child(4));
  EXPECT_EQ(added->Attributes.Count(), 0);
  EXPECT_EQ(r.FindOrAddChild("Item", "Name", "open"), r.Child(0));
}

TEST(Lookups, FindDeepTriesAWholeLevelFirst)
{
  auto d = Doc("<a><c><d k=\"2\" /></c></a><b k=\"1\" /><e><f k=\"2\" /></e>");
  TxmlNode& r = *d;
  // b at the first level is found before anything deeper is searched.
  EXPECT_EQ(r.FindDeep("", "k", "1"), r.Child(1));
  // Each node's children are checked as a group before the search descends into them one by one.
  // a's subtree therefore yields d before e's child f is reached.
  EXPECT_EQ(r.FindDeep("", "k", "2"), r.Child(0)->Child(0)->Child(0));
  EXPECT_EQ(r.FindDeep("f", "k", "2"), r.Child(2)->Child(0));
  EXPECT_EQ(r.FindDeep("", "k", "3"), nullptr);

  TxmlNode deep;
  TxmlNode* n = &deep;
  // A chain 200000 levels deep. The deepest node must still be found.
  for (int i = 0; i < 200000; ++i) n = n->AddChildNamed("x");
  n->SetAttribute("k", "1");
  EXPECT_EQ(deep.FindDeep("x", "k", "1"), n);
}

TEST(Merge, WithoutKeyAllAttributesDecide)
{
  auto target = Doc("<Item a=\"1\" b=\"2\"><Old /></Item><Keep t=\"x\">text</Keep>");
  auto source = Doc("<Item b=\"2\" a=\"1\" ><New /></Item><Item a=\"1\" b=\"3\"/><Keep t=\"x\">other</Keep>");
  // Children match when their names and attribute sets agree, in any order. A matched child's
  // children move into the target and the target's text is kept. Unmatched children move over
  // whole.
  target->Merge(source.get(), "");
  EXPECT_EQ(Dump(*target), "Item{a=1|b=2}(Old,New),Keep{t=x}'text',Item{a=1|b=3}");
  EXPECT_EQ(Dump(*source), "Item{b=2|a=1},Keep{t=x}'other'");  // what matched stays behind
}

TEST(Merge, WithKeyAndComments)
{
  auto target = Doc("<!-- created by Tessel XML package --><Item id=\"1\" v=\"old\" />");
  auto source =
      Doc("<!-- created by Tessel XML package --><!-- note --><Item id=\"1\" v=\"new\"><Sub /></Item>"
          "<Item id=\"2\" /><Item ID=\"2\"><Deep /></Item>");
  // The key attribute's name is matched ignoring case, so ID="2" matches id="2". Identical
  // comments match each other.
  target->Merge(source.get(), "id");
  // The second id=2 item finds the first one, which was moved in already.
  EXPECT_EQ(Dump(*target), "#[ created by Tessel XML package ],Item{id=1|v=old}(Sub),#[ note ],Item{id=2}(Deep)");
}

TEST(Merge, SourceMustNotContainTheTarget)
{
  auto d = Doc("<a><b /></a>");
  TxmlNode* b = d->Child(0)->Child(0);
  // A source that contains the target throws. Merging a node with itself changes nothing, and a
  // null source does nothing.
  EXPECT_THROW(b->Merge(d->Child(0), ""), EXmlError);
  d->Merge(d.get(), "");  // with itself: everything matches itself
  EXPECT_EQ(Dump(*d), "a(b)");
  d->Child(0)->Merge(nullptr, "");
}

TEST(Merge, File)
{
  const std::string folder = xmltest::NewTempFolder();
  auto d = Doc("<Desktop Path=\"/p\" />");
  // A file that does not exist leaves the tree as it was.
  d->MergeFile(folder + "/missing.xml", "");
  EXPECT_EQ(Dump(*d), "Desktop{Path=/p}");
  xmltest::WriteFile(folder + "/m.xml", "<Desktop Path=\"/p\"><Recent /></Desktop><Extra />");
  d->MergeFile(folder + "/m.xml", "");
  EXPECT_EQ(Dump(*d), "Desktop{Path=/p}(Recent),Extra");
}

TEST(Assign, ShallowAndDeep)
{
  auto target = Doc("<Tool Name=\"a\" x=\"1\">keep<Sub /></Tool><Tool Name=\"b\" />");
  auto source = Doc("<Tool Name=\"A\" y=\"2\">new<Sub z=\"3\" /><Add /></Tool><Tool Name=\"c\" />");
  // Tool A takes over Tool a: its attributes, text and children are replaced, and Sub is updated
  // in place. Tool b is untouched and Tool c is added.
  target->Assign(source.get(), false);
  EXPECT_EQ(Dump(*target), "Tool{Name=A|y=2}'new'(Sub{z=3},Add),Tool{Name=b},Tool{Name=c}");

  TxmlNode other;
  // A deep assign copies the whole node and leaves the source unchanged.
  other.Assign(source->Child(0), true);
  EXPECT_EQ(Dump(other), "Tool{Name=A|y=2}'new'(Sub{z=3},Add)");
  EXPECT_EQ(Dump(*source), "Tool{Name=A|y=2}'new'(Sub{z=3},Add),Tool{Name=c}");
}

TEST(Assign, CommentsStayCommentsAndDoNotOverwriteElements)
{
  auto target = Doc("<Desktop Path=\"/p\" />");
  auto source = Doc("<!-- created by Tessel XML package --><Other />");
  // The comment is not matched against the Desktop element. On the second assign, the comment and
  // Other find their earlier copies, so nothing is duplicated.
  target->Assign(source.get(), false);
  EXPECT_EQ(Dump(*target), "Desktop{Path=/p},#[ created by Tessel XML package ],Other");
  target->Assign(source.get(), false);
  EXPECT_EQ(Dump(*target), "Desktop{Path=/p},#[ created by Tessel XML package ],Other");
}

TEST(Assign, OverlappingSourceIsCopiedFirst)
{
  auto d = Doc("<a><a /></a>");
  d->Child(0)->Assign(d.get(), false);  // the source contains the target
  // In both directions the source is copied before the target changes, so each result is the same.
  EXPECT_EQ(Dump(*d), "a(a(a))");
  d->Assign(d->Child(0), false);  // the target contains the source
  EXPECT_EQ(Dump(*d), "a(a(a))");
}

TEST(SortChildren, ByKeyAsNumberThenText)
{
  auto d = Doc("<i n=\"10\" /><i n=\"9b\" /><i n=\"9\" /><i n=\"-1\" />");
  d->SortChildren("n", false);
  // Keys are ordered by their leading number, with text breaking a tie, so 9b sits after 9 and
  // before 10.
  EXPECT_EQ(Dump(*d), "i{n=-1},i{n=9},i{n=9b},i{n=10}");
  // The key name is matched ignoring case. True reverses the order.
  d->SortChildren("N", true);
  EXPECT_EQ(Dump(*d), "i{n=10},i{n=9b},i{n=9},i{n=-1}");
}

TEST(SortChildren, WithoutKeyValuesTheAttributeListsDecide)
{
  auto d = Doc("<i z=\"2\" /><i n=\"0x\" /><i a=\"1\" /><i n=\"-3\" />");
  d->SortChildren("n", false);
  // Children without the key are ordered among themselves by their attribute lists: a=1 comes
  // before z=2.
  EXPECT_EQ(Dump(*d), "i{n=-3},i{a=1},i{z=2},i{n=0x}");
}

TEST(SortChildren, ByName)
{
  auto d = Doc("<b /><C /><a />");
  d->SortChildren("", true);  // the direction plays no part here
  // Names are ordered ignoring case.
  EXPECT_EQ(Dump(*d), "a,b,C");
}

TEST(Exchange, SiblingsOnly)
{
  auto d = Doc("<a><x /></a><b /><c />");
  TxmlNode* a = d->Child(0);
  // The two siblings swap places, and a keeps its children.
  a->Exchange(d->Child(2));
  EXPECT_EQ(Dump(*d), "c,b,a(x)");
  // A node's child is not its sibling, and the root has no parent, so both throw EListError.
  // Exchanging a node with itself changes nothing.
  EXPECT_THROW(a->Exchange(a->Child(0)), EListError);
  EXPECT_THROW(d->Exchange(a), EListError);
  a->Exchange(a);
  EXPECT_EQ(Dump(*d), "c,b,a(x)");
}
