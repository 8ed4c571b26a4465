// TXMLIni: keys, values, string lists, the file it reads and the safe save, the settings
// file's exact bytes, and the names and paths it must refuse.
#include "XMLIni.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "XmlTestUtil.h"
#include "xmlNodeWrap.h"
#include "xmlParser.h"
#include "xmlText.h"

using xmltest::Dump;
using xmltest::ErrorOf;
using xmltext::Utf8ToWide;

namespace {

// Every saved file begins with these bytes, and each line ends in CR LF.
const std::string kHead = "<?xml version=\"1.0\"?>\r\n<!-- created by Tessel XML package -->\r\n";

struct Store : ::testing::Test {
  // Each test gets a new temporary folder. The settings file lies two folders deep, and neither
  // folder exists yet, so Save has to create them.
  std::string folder = xmltest::NewTempFolder();
  std::string file = folder + "/Quillmoor/IrisMender/desktop.xml";

  TxPtr<IXMLIni> Open() { return CreateXMLIni(Utf8ToWide(file)); }
  // Writes the given text as the file's content before opening it, creating its folders first.
  TxPtr<IXMLIni> OpenWith(const std::string& content)
  {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    xmltest::WriteFile(file, content);
    return Open();
  }
  // The document's children as the test pictures trees.
  static std::string Tree(IXMLIni* ini) { return Dump(*ini->GetRoot().Query<IXMLNodeHandle>()->GetNode()); }
  // The check runs after the test body, when all of its store pointers are gone, so a leaked
  // reference fails the test.
  void TearDown() override { EXPECT_EQ(TxLiveObjectCount(), 0); }
};

}  // namespace

TEST_F(Store, WorkedExample)
{
  {
    TxPtr<IXMLIni> ini = Open();
    // Without create, a missing key fails. With create it is added. An index of -1 searches all of
    // the parent's children from the start.
    EXPECT_FALSE(ini->OpenKey(L"Desktop", false, -1));
    ASSERT_TRUE(ini->OpenKey(L"Desktop", true, -1));
    ini->WriteString(L"Path", L"D:\\Photos\\2005");
    EXPECT_TRUE(ini->Save());  // creates the missing folders
  }
  // Backslashes in a value are written as they are, under a two-space indent.
  const std::string expected = kHead + "  <Desktop Path=\"D:\\Photos\\2005\" />\r\n";
  EXPECT_EQ(xmltest::ReadFile(file), expected);

  TxPtr<IXMLIni> ini = Open();
  // The signature comment from the header reads back as the root's first child.
  EXPECT_EQ(Tree(ini), "#[ created by Tessel XML package ],Desktop{Path=D:\\Photos\\2005}");
  ASSERT_TRUE(ini->OpenKey(L"Desktop", false, -1));
  EXPECT_EQ(ini->ReadString(L"Path", L""), L"D:\\Photos\\2005");
  // Saving a reloaded, unchanged document reproduces the file byte for byte.
  EXPECT_TRUE(ini->Save());
  EXPECT_EQ(xmltest::ReadFile(file), expected);
}

TEST_F(Store, OpeningKeys)
{
  TxPtr<IXMLIni> ini = Open();
  // A failed lookup leaves no current key. Reads are then refused with the same message as writes.
  EXPECT_FALSE(ini->OpenKey(L"A\\B", false, -1));
  EXPECT_EQ(ini->GetCurrentKey().get(), nullptr);
  EXPECT_EQ(ErrorOf([&] { ini->ReadString(L"x", L""); }), "Open key before writing");

  EXPECT_TRUE(ini->OpenKey(L"A\\B", true, -1));
  // Key paths are reported from "Root".
  EXPECT_EQ(ini->GetKey()->GetPath(), L"Root\\A\\B");
  // A leading backslash resolves the path under the current key, so C goes below A\B.
  EXPECT_TRUE(ini->OpenKey(L"\\C", true, -1));
  EXPECT_EQ(Tree(ini), "A(B(C))");
  // The lookup also ignores case ("a" finds "A") and a trailing backslash.
  EXPECT_TRUE(ini->OpenKey(L"a\\\\b\\", false, -1));  // runs of '\' count as one
  EXPECT_EQ(ini->GetCurrentKey()->GetPath(), L"Root\\A\\B");

  // An empty path selects the root node itself. Values cannot be written there, and the root
  // reports none.
  EXPECT_TRUE(ini->OpenKey(L"", false, -1));
  EXPECT_EQ(ini->GetCurrentNode(), ini->GetRoot().Query<IXMLNodeHandle>()->GetNode());
  EXPECT_EQ(ErrorOf([&] { ini->WriteString(L"x", L"1"); }), "Open key before writing");
  EXPECT_EQ(ini->GetValueCount(), 0);
}

TEST_F(Store, IndexCountsAllChildrenAndComments)
{
  TxPtr<IXMLIni> ini = Open();
  ini->OpenKey(L"Item", true, -1);
  ini->WriteInteger(L"n", 1);
  // A non-negative index looks only at children after that position.
  ini->OpenKey(L"Item", true, 0);  // none after position 0 yet: created
  ini->WriteInteger(L"n", 2);
  // Position 0 holds the first Item, so the search finds the second one, which holds n=2.
  ASSERT_TRUE(ini->OpenKey(L"Item", false, 0));
  EXPECT_EQ(ini->ReadInteger(L"n", 0), 2);
  EXPECT_TRUE(ini->OpenKey(L"Item", false, -7));  // below -1 counts as -1
  EXPECT_EQ(ini->ReadInteger(L"n", 0), 1);
  // No Item comes after position 1.
  EXPECT_FALSE(ini->OpenKey(L"Item", false, 1));
  ASSERT_TRUE(ini->Save());

  TxPtr<IXMLIni> again = Open();
  // Children counted include comments, so each Item's position shifts by one after reloading.
  ASSERT_TRUE(again->OpenKey(L"Item", false, 0));  // the signature comment is at 0 now
  EXPECT_EQ(again->ReadInteger(L"n", 0), 1);
}

TEST_F(Store, RelativePathWithoutOpenKeyOpensNothing)
{
  TxPtr<IXMLIni> ini = Open();
  ini->OpenKey(L"A", true, -1);
  // The failed lookup clears the current key. Every relative path below then has no base and
  // fails, even with create, and the tree stays as it was.
  EXPECT_FALSE(ini->OpenKey(L"Missing", false, -1));
  EXPECT_FALSE(ini->OpenKey(L"\\C", true, -1));
  EXPECT_EQ(ini->GetCurrentKey().get(), nullptr);
  EXPECT_FALSE(ini->SelectKey(L"\\C"));
  EXPECT_FALSE(ini->OpenKeyByValues(L"\\C", L"x=1", true));
  EXPECT_EQ(ini->GetCurrentKey().get(), nullptr);
  EXPECT_EQ(Tree(ini), "A");
}

TEST_F(Store, SelectKeyStopsAtTheLastKeyFound)
{
  TxPtr<IXMLIni> ini = OpenWith("<A><B /></A>");
  // SelectKey walks as far as the path exists. A is found and X is not, so it returns false with A
  // current.
  EXPECT_FALSE(ini->SelectKey(L"A\\X\\Y"));
  EXPECT_EQ(ini->GetCurrentKey()->GetPath(), L"Root\\A");
  EXPECT_TRUE(ini->SelectKey(L"\\B"));
  EXPECT_EQ(ini->GetCurrentKey()->GetPath(), L"Root\\A\\B");
  // An empty path selects the root.
  EXPECT_TRUE(ini->SelectKey(L""));
  EXPECT_EQ(ini->GetCurrentKey()->GetPath(), L"Root");
  EXPECT_EQ(Tree(ini), "A(B)");
}

TEST_F(Store, StringValues)
{
  TxPtr<IXMLIni> ini = Open();
  ini->OpenKey(L"Desktop", true, -1);
  ini->WriteString(L"Path", L"/p");
  // Value names ignore case.
  EXPECT_EQ(ini->ReadString(L"PATH", L"d"), L"/p");
  EXPECT_EQ(ini->ReadString(L"other", L"d"), L"d");
  EXPECT_EQ(ini->GetValueCount(), 1);
  // Writing an empty string removes the value, so the saved key has no attribute.
  ini->WriteString(L"Path", L"");
  EXPECT_EQ(ini->GetValueCount(), 0);
  ASSERT_TRUE(ini->Save());
  EXPECT_EQ(xmltest::ReadFile(file), kHead + "  <Desktop />\r\n");
}

TEST_F(Store, MarkupCharactersSurviveSaveAndLoad)
{
  // The values hold markup characters, text that already looks like an entity, slashes and
  // non-ASCII letters. Each must read back unchanged after a save and a load.
  const std::wstring values[] = {L"a & b", L"<tag>", L"say \"hi\"", L"&amp;", L"/photos/u/", L"caf\u00e9 \u65e5\u672c"};
  {
    TxPtr<IXMLIni> ini = Open();
    ini->OpenKey(L"K", true, -1);
    for (size_t i = 0; i < std::size(values); ++i) ini->WriteString(L"v" + std::to_wstring(i), values[i]);
    ini->WriteStrings(L"List", values[4] + L"\r\n" + values[1], 0);
    // A second top-level key after K checks that K's list children do not disturb what follows.
    ini->OpenKey(L"After", true, -1);
    ini->WriteString(L"Path", L"/p");
    ASSERT_TRUE(ini->Save());
  }
  TxPtr<IXMLIni> ini = Open();
  ASSERT_TRUE(ini->OpenKey(L"K", false, -1));
  for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(ini->ReadString(L"v" + std::to_wstring(i), L""), values[i]);
  EXPECT_EQ(ini->ReadStrings(L"List"), L"/photos/u/\r\n<tag>");
  ASSERT_TRUE(ini->OpenKey(L"After", false, -1));
  EXPECT_EQ(ini->ReadString(L"Path", L""), L"/p");
}

TEST_F(Store, BoolsAndIntegers)
{
  // The file supplies attributes spelled in different ways, which are read below.
  TxPtr<IXMLIni> ini = OpenWith("<K yes=\"yes\" one=\"1\" t=\"TRUE\" hex=\"$10\" bad=\"12x\" />");
  ini->OpenKey(L"K", false, -1);
  ini->WriteBool(L"b", true);
  EXPECT_TRUE(ini->ReadBool(L"b", false));
  ini->WriteBool(L"b", false);
  // A false bool is stored as the text "False".
  EXPECT_EQ(ini->ReadString(L"b", L""), L"False");
  // "yes" reads as false even with a default of true. "1" and "TRUE" read as true.
  EXPECT_FALSE(ini->ReadBool(L"yes", true));
  EXPECT_TRUE(ini->ReadBool(L"one", false));
  EXPECT_TRUE(ini->ReadBool(L"t", false));
  EXPECT_TRUE(ini->ReadBool(L"missing", true));
  ini->WriteInteger(L"i", -42);
  EXPECT_EQ(ini->ReadString(L"i", L""), L"-42");
  EXPECT_EQ(ini->ReadInteger(L"i", 0), -42);
  // A "$" prefix marks hexadecimal, so "$10" reads as 16. "12x" does not parse, so the default is
  // returned.
  EXPECT_EQ(ini->ReadInteger(L"hex", 0), 16);
  EXPECT_EQ(ini->ReadInteger(L"bad", 9), 9);
  EXPECT_EQ(ini->ReadInteger(L"missing", 9), 9);
}

TEST_F(Store, RectsAndPoints)
{
  TxPtr<IXMLIni> ini = Open();
  ini->OpenKey(L"K", true, -1);
  const TxRect def{-1, -2, -3, -4};
  ini->WriteRect(L"r", {1, 2, 3, 4});
  // Rects are written as four numbers in square brackets, separated by commas.
  EXPECT_EQ(ini->ReadString(L"r", L""), L"[1,2,3,4]");
  EXPECT_EQ(ini->ReadRect(L"r", def), (TxRect{1, 2, 3, 4}));
  // The int32 extremes survive a round trip.
  ini->WriteRect(L"r", {INT32_MIN, INT32_MAX, INT32_MIN, 0});
  EXPECT_EQ(ini->ReadRect(L"r", def), (TxRect{INT32_MIN, INT32_MAX, INT32_MIN, 0}));
  // The cases show that each of the first three numbers is read only when a comma follows it, and
  // the fourth piece is whatever remains. A piece that does not parse keeps its default, so "  [
  // 10 , 20 , 30 , 40 ]" yields only 20 and 30, because its first and last pieces still hold a
  // bracket.
  struct Case {
    const wchar_t* text;
    TxRect rect;
  } cases[] = {
      {L"{5, 6,7,8}", {5, 6, 7, 8}},
      {L"9", def},
      {L"(1,2)", {1, -2, -3, -4}},  // a missing comma keeps the rest at the defaults
      {L"[1,x,3,4]", {1, -2, 3, 4}},
      {L"[1,2,3,4,5]", {1, 2, 3, -4}},  // the last piece is the rest
      {L"  [ 10 , 20 , 30 , 40 ]", {-1, 20, 30, -4}},
      {L"[00000000001,2,3,4]", {1, 2, 3, 4}},  // read whole, not cut to ten characters
  };
  for (const Case& c : cases) {
    ini->WriteString(L"r", c.text);
    EXPECT_EQ(ini->ReadRect(L"r", def), c.rect) << xmltext::WideToUtf8(c.text);
  }
  // A missing value returns the whole default.
  EXPECT_EQ(ini->ReadRect(L"missing", def), def);
  // A NUL at either end is no bracket: the closing one then stays on the last piece.
  TxPtr<IXMLIni> nul = OpenWith("<K r=\"&#0;5,6,7,8]\" />");
  ASSERT_TRUE(nul->OpenKey(L"K", false, -1));
  EXPECT_EQ(nul->ReadRect(L"r", def), (TxRect{5, 6, 7, def.Bottom}));

  ini->WritePoint(L"p", {3, -4});
  // Points are written like rects, with two numbers.
  EXPECT_EQ(ini->ReadString(L"p", L""), L"[3,-4]");
  EXPECT_EQ(ini->ReadPoint(L"p", {0, 0}), (TxPoint{3, -4}));
  ini->WriteString(L"p", L"[7, 8]");
  EXPECT_EQ(ini->ReadPoint(L"p", {0, 0}), (TxPoint{7, 8}));
  ini->WriteString(L"p", L"7,");
  // A trailing comma with nothing after it leaves y at its default.
  EXPECT_EQ(ini->ReadPoint(L"p", {1, 2}), (TxPoint{7, 2}));
  ini->WriteString(L"p", L"[7]");  // x is "7]" here, which is no number
  EXPECT_EQ(ini->ReadPoint(L"p", {1, 2}), (TxPoint{1, 2}));
  EXPECT_EQ(ini->ReadPoint(L"missing", {1, 2}), (TxPoint{1, 2}));
}

TEST_F(Store, StringLists)
{
  TxPtr<IXMLIni> ini = Open();
  ini->OpenKey(L"K", true, -1);
  // The list becomes a child key named Recent whose Item children hold the lines.
  ini->WriteStrings(L"Recent", L"one\r\ntwo\nthree", 1);
  EXPECT_EQ(Tree(ini), "K(Recent(Item'one',Item'two'))");
  EXPECT_EQ(ini->ReadStrings(L"Recent"), L"one\r\ntwo");
  // The list name ignores case, so the existing Recent list is replaced and keeps its spelling. An
  // empty line becomes an Item with no text, and the trailing CR LF adds no item.
  ini->WriteStrings(L"recent", L"a\r\n\r\nb\r\n", 0);
  EXPECT_EQ(Tree(ini), "K(Recent(Item'a',Item,Item'b'))");
  // Reading joins the items with CR LF and adds none at the end.
  EXPECT_EQ(ini->ReadStrings(L"Recent"), L"a\r\n\r\nb");
  // A missing list reads as an empty string.
  EXPECT_EQ(ini->ReadStrings(L"None"), L"");
  ini->OpenKey(L"", false, -1);
  ini->WriteStrings(L"Top", L"x", 0);  // the root's lists are top-level keys
  EXPECT_EQ(ini->ReadStrings(L"Top"), L"x");
  // Clearing the current key makes list writes and reads throw.
  ini->SetCurrentKey(nullptr);
  EXPECT_EQ(ErrorOf([&] { ini->WriteStrings(L"L", L"x", 0); }), "Open key before writing");
  EXPECT_EQ(ErrorOf([&] { ini->ReadStrings(L"L"); }), "Open key before writing");
}

TEST_F(Store, IndexValuesAndSorting)
{
  TxPtr<IXMLIni> ini = OpenWith("<K><i n=\"10\" /><i n=\"9\" /></K>");
  ini->OpenKey(L"K", false, -1);
  // Stores the entry at index 1 of the comma-separated list, which is "zoom".
  ini->WriteIndex(L"mode", L"fit,zoom,full", 1);
  EXPECT_EQ(ini->ReadString(L"mode", L""), L"zoom");
  // The stored text is looked up in the list without regard to case, so "zoom" matches "ZOOM" at
  // index 1.
  EXPECT_EQ(ini->ReadIndex(L"mode", L"fit,ZOOM,full", -1), 1);
  // A missing value returns the default index.
  EXPECT_EQ(ini->ReadIndex(L"none", L"fit,zoom", -1), -1);
  // Children are ordered by n as numbers: 9 before 10, although "10" comes first as text.
  ini->SortKey(L"n");
  EXPECT_EQ(Tree(ini), "K{mode=zoom}(i{n=9},i{n=10})");
  ini->OpenKey(L"", false, -1);
  EXPECT_EQ(ErrorOf([&] { ini->WriteIndex(L"mode", L"a,b", 0); }), "Open key before writing");
  // At the root, ReadIndex returns the default instead of throwing.
  EXPECT_EQ(ini->ReadIndex(L"mode", L"a,b", 5), 5);
}

TEST_F(Store, ClearAndDeleteKeys)
{
  TxPtr<IXMLIni> ini = OpenWith("<A x=\"1\"><B /></A><C />");
  ini->OpenKey(L"A", false, -1);
  // Clearing removes the key's values and child keys but keeps the key itself.
  ini->ClearKey();
  EXPECT_EQ(Tree(ini), "A,C");
  // A wrapper is kept so the test can check it after its node is deleted.
  TxPtr<IXMLNodeWrap> a = ini->GetKey();
  // Deleting removes the current key and leaves no key current.
  ini->DeleteKey();
  EXPECT_EQ(Tree(ini), "C");
  EXPECT_EQ(ini->GetCurrentKey().get(), nullptr);
  EXPECT_EQ(ErrorOf([&] { ini->WriteString(L"x", L"1"); }), "Open key before writing");
  EXPECT_EQ(ErrorOf([&] { ini->DeleteKey(); }), "Open key before writing");
  // A wrapper whose node was deleted throws when used.
  EXPECT_EQ(ErrorOf([&] { a->GetName(); }), "The node does not exist");
  ini->OpenKey(L"", false, -1);
  // Clearing and sorting the root are refused.
  EXPECT_EQ(ErrorOf([&] { ini->ClearKey(); }), "Open key before writing");
  EXPECT_EQ(ErrorOf([&] { ini->SortKey(L""); }), "Open key before writing");
}

TEST_F(Store, OpenKeyByValues)
{
  TxPtr<IXMLIni> ini = OpenWith("<Tools><Tool Name=\"a\" k=\"1\" /><Tool Name=\"b\" k=\"2\" /></Tools>");
  // Lines of the form name=value, separated by CR LF, must all match. The value comparison ignores
  // case, so "B" finds "b".
  ASSERT_TRUE(ini->OpenKeyByValues(L"Tools\\Tool", L"Name=B\r\nk=2", false));
  EXPECT_EQ(ini->ReadString(L"k", L""), L"2");
  // No match without create leaves no current key.
  EXPECT_FALSE(ini->OpenKeyByValues(L"Tools\\Tool", L"Name=c", false));
  EXPECT_EQ(ini->GetCurrentKey().get(), nullptr);
  // With create, a new Tool is added that holds every listed value.
  ASSERT_TRUE(ini->OpenKeyByValues(L"Tools\\Tool", L"Name=c\r\nk=3", true));
  EXPECT_EQ(ini->ReadString(L"k", L""), L"3");
  // Missing keys along the path are created too.
  ASSERT_TRUE(ini->OpenKeyByValues(L"New\\Deep\\Tool", L"Name=d", true));
  ini->OpenKey(L"Tools", false, -1);
  ASSERT_TRUE(ini->OpenKeyByValues(L"\\Sub\\Tool", L"Name=e", true));  // below the key it started from
  EXPECT_EQ(Tree(ini),
            "Tools(Tool{Name=a|k=1},Tool{Name=b|k=2},Tool{Name=c|k=3},Sub(Tool{Name=e})),New(Deep(Tool{Name=d}))");
  ASSERT_TRUE(ini->OpenKeyByValues(L"Tools\\Tool", L"", false));  // no values: the first of that name
  EXPECT_EQ(ini->ReadString(L"Name", L""), L"a");
  EXPECT_TRUE(ini->OpenKeyByValues(L"a:b", L"x=1", true));  // ':' is part of the name
  EXPECT_TRUE(ini->OpenKeyByValues(L"a:b", L"x=1", false));
}

TEST_F(Store, RenewKey)
{
  TxPtr<IXMLIni> ini = OpenWith("<A x=\"1\"><Sub /></A><Z />");
  // The existing A is renamed Old with its values and children. A fresh, empty A is appended to
  // the same parent and becomes current.
  TxPtr<IXMLNodeWrap> fresh = ini->RenewKey(L"A", L"Old");
  EXPECT_EQ(fresh->GetName(), L"A");
  EXPECT_EQ(Tree(ini), "Old{x=1}(Sub),Z,A");
  EXPECT_EQ(ini->GetCurrentKey()->GetPath(), L"Root\\A");

  ini->OpenKey(L"Z", false, -1);
  TxPtr<IXMLNodeWrap> inner = ini->RenewKey(L"Z", L"\\Inner");  // relative to Z
  EXPECT_EQ(Tree(ini), "Old{x=1}(Sub),Inner,A,Z");

  // A key cannot be renamed to one of its own ancestors.
  EXPECT_EQ(ErrorOf([&] { ini->RenewKey(L"Old\\Sub", L"Old"); }), "Cannot renew a key into its own ancestor");
  // An empty old or new name is refused with the "Open key" message.
  EXPECT_EQ(ErrorOf([&] { ini->RenewKey(L"", L"X"); }), "Open key before writing");
  EXPECT_EQ(ErrorOf([&] { ini->RenewKey(L"Old", L""); }), "Open key before writing");
}

TEST_F(Store, NamesThatCannotBeReadBackAreRefused)
{
  TxPtr<IXMLIni> ini = Open();
  ini->OpenKey(L"K", true, -1);
  // The bad names are an empty name, whitespace, markup characters, '/', '=', a quote, an
  // ampersand and control characters. Every kind of write must refuse each of them.
  const std::wstring bad[] = {L"", L"a b", L"a\tb", L"a<b", L"a>b", L"a/b", L"a=b", L"a\"b", L"a&b", L"a\x01", L"\x7f"};
  for (const std::wstring& name : bad) {
    const std::string shown = xmltext::WideToUtf8(name);
    EXPECT_NE(ErrorOf([&] { ini->WriteString(name, L"v"); }), "") << shown;
    EXPECT_NE(ErrorOf([&] { ini->WriteInteger(name, 1); }), "") << shown;
    EXPECT_NE(ErrorOf([&] { ini->WriteBool(name, true); }), "") << shown;
    EXPECT_NE(ErrorOf([&] { ini->WriteRect(name, {}); }), "") << shown;
    EXPECT_NE(ErrorOf([&] { ini->WritePoint(name, {}); }), "") << shown;
    EXPECT_NE(ErrorOf([&] { ini->WriteIndex(name, L"a", 0); }), "") << shown;
    EXPECT_NE(ErrorOf([&] { ini->WriteStrings(name, L"x", 0); }), "") << shown;
    // A name holding '=' is skipped here, because the line would split at that '=' instead.
    if (name.find(L'=') == std::wstring::npos) {
      EXPECT_NE(ErrorOf([&] { ini->AddValueLine(name + L"=v"); }), "") << shown;
    }
    if (!name.empty()) {
      // Creating a key with the name throws, while a lookup only returns false. K is reopened
      // after each loop because the failed lookup leaves no current key.
      EXPECT_NE(ErrorOf([&] { ini->OpenKey(L"K\\" + name, true, -1); }), "") << shown;
      EXPECT_FALSE(ini->OpenKey(L"K\\" + name, false, -1)) << shown;  // looking up is harmless
      ini->OpenKey(L"K", false, -1);
    }
  }
  // The message quotes the refused name.
  EXPECT_EQ(ErrorOf([&] { ini->WriteString(L"a b", L"v"); }), "Invalid key or value name \"a b\"");
  // A '?' anywhere in a key name ends the name when the file is read back.
  for (const wchar_t* key : {L"!x", L"?x", L"!--", L"a?b", L"ab?"}) EXPECT_NE(ErrorOf([&] { ini->OpenKey(key, true, -1); }), "");
  // List names follow the key-name rules, since each list is stored as a key.
  EXPECT_NE(ErrorOf([&] { ini->WriteStrings(L"a?b", L"x", 0); }), "");
  ini->OpenKey(L"K", false, -1);
  // The value names in a line are checked too, as are the new names given to RenewKey.
  EXPECT_NE(ErrorOf([&] { ini->OpenKeyByValues(L"T", L"a b=1", true); }), "");
  EXPECT_NE(ErrorOf([&] { ini->RenewKey(L"K", L"bad name"); }), "");
  EXPECT_NE(ErrorOf([&] { ini->AddValueLine(L"noequals"); }), "");
  ini->OpenKey(L"K", false, -1);
  ini->WriteString(L"!ok?", L"v");  // harmless in a value name
  ini->AddValueLine(L"line=v");
  // Only the two accepted values were written.
  EXPECT_EQ(Tree(ini), "K{!ok?=v|line=v}");
}

TEST_F(Store, Save)
{
  {
    TxPtr<IXMLIni> ini = Open();
    ini->OpenKey(L"Desktop", true, -1);
    ini->WriteString(L"Path", L"/a");
    ASSERT_TRUE(ini->Save());
    // The mode is changed between the two saves, so the second save must replace a file with
    // non-default permissions.
    chmod(file.c_str(), 0640);
    ini->WriteString(L"Path", L"/b");
    ASSERT_TRUE(ini->Save());
  }
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file keeps its permissions
  EXPECT_EQ(xmltest::ReadFile(file), kHead + "  <Desktop Path=\"/b\" />\r\n");
  // Counts what Save left in the settings folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
    ++entries;
  EXPECT_EQ(entries, 1);  // no temporary file left

  // Nothing is written without Save, and releasing the store does not save.
  {
    // The change is made without a Save and then discarded when the store is released.
    TxPtr<IXMLIni> ini = Open();
    ini->OpenKey(L"Desktop", false, -1);
    ini->WriteString(L"Path", L"/c");
  }
  EXPECT_EQ(xmltest::ReadFile(file), kHead + "  <Desktop Path=\"/b\" />\r\n");
}

TEST_F(Store, SaveFailuresAreReportedByTheResultOnly)
{
  const std::string before = kHead + "  <Desktop Path=\"/b\" />\r\n";
  {
    TxPtr<IXMLIni> ini = OpenWith(before);
    // A read-only store refuses to save and reports this by returning false, not by throwing.
    ini->SetReadOnly(true);
    EXPECT_TRUE(ini->GetReadOnly());
    ini->OpenKey(L"Desktop", false, -1);
    ini->WriteString(L"Path", L"/x");
    EXPECT_FALSE(ini->Save());
  }
  EXPECT_EQ(xmltest::ReadFile(file), before);

  // A file name without a folder, a folder that is a file, and a target that is a folder.
  TxPtr<IXMLIni> bare = CreateXMLIni(L"no-folder-settings.xml");
  EXPECT_FALSE(bare->Save());
  xmltest::WriteFile(folder + "/plain", "x");
  TxPtr<IXMLIni> underFile = CreateXMLIni(Utf8ToWide(folder + "/plain/desktop.xml"));
  EXPECT_FALSE(underFile->Save());
  std::filesystem::create_directories(folder + "/dir.xml");
  TxPtr<IXMLIni> onFolder = CreateXMLIni(Utf8ToWide(folder + "/dir.xml"));
  EXPECT_FALSE(onFolder->Save());
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 3);  // Quillmoor, plain, dir.xml: no temporary file left behind
}

TEST_F(Store, SaveThroughASymbolicLinkReplacesItsTarget)
{
  const std::string real = folder + "/real.xml";
  xmltest::WriteFile(real, "<Desktop Path=\"/old\" />");
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  // The settings path is made a symbolic link to real.xml.
  ASSERT_EQ(symlink(real.c_str(), file.c_str()), 0);
  TxPtr<IXMLIni> ini = Open();
  ini->OpenKey(L"Desktop", false, -1);
  ini->WriteString(L"Path", L"/new");
  ASSERT_TRUE(ini->Save());
  // Save writes through the link, which stays a link while its target receives the whole new
  // content, header included.
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_EQ(xmltest::ReadFile(real), kHead + "  <Desktop Path=\"/new\" />\r\n");
}

TEST_F(Store, FileNames)
{
  // An empty file name is refused when the store is created.
  EXPECT_THROW(CreateXMLIni(L""), EXmlError);
  const std::string loop = folder + "/loop.xml";
  // A link that points to itself cannot be resolved, so opening it throws EFileError.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  EXPECT_THROW(CreateXMLIni(Utf8ToWide(loop)), EFileError);

  TxPtr<IXMLIni> ini = Open();
  EXPECT_EQ(ini->GetFileName(), Utf8ToWide(file));
  ini->OpenKey(L"Desktop", true, -1);
  ini->WriteString(L"Path", L"/p");
  const std::string other = folder + "/other.xml";
  xmltest::WriteFile(other, "<Other />");
  ini->SetFileName(Utf8ToWide(other));  // saves the old document, reads the new one
  EXPECT_EQ(xmltest::ReadFile(file), kHead + "  <Desktop Path=\"/p\" />\r\n");
  EXPECT_EQ(Tree(ini), "Other");
  // After switching files, the current key is reset to the root.
  EXPECT_EQ(ini->GetCurrentKey()->GetPath(), L"Root");

  // A file that cannot be read leaves the store as it was.
  EXPECT_NE(ErrorOf([&] { ini->SetFileName(Utf8ToWide(loop)); }), "");
  EXPECT_EQ(ini->GetFileName(), Utf8ToWide(other));
  EXPECT_EQ(Tree(ini), "Other");
  // An empty name is refused here as well.
  EXPECT_NE(ErrorOf([&] { ini->SetFileName(L""); }), "");

  ini->OpenKey(L"Other", false, -1);
  ini->WriteString(L"v", L"1");
  ini->UpdateFile();  // the same name: saved, not read again
  EXPECT_EQ(xmltest::ReadFile(other), kHead + "  <Other v=\"1\" />\r\n");
  EXPECT_EQ(ini->ReadString(L"v", L""), L"1");
  // Refreshing and validating an unchanged store both succeed.
  ini->Refresh();
  EXPECT_TRUE(ini->Validate());
}

TEST_F(Store, KeysAndRootsFromOtherDocuments)
{
  TxPtr<IXMLIni> ini = OpenWith("<A />");
  auto other = ParseText("<X><Y /></X>");
  TxPtr<IXMLNodeWrap> x = TxPtr<IXMLNodeWrap>::Adopt(WrapNode(other->Child(0)));
  // The store's root becomes a node of another parsed document, so relative lookups start from X.
  ini->SetRoot(x);
  EXPECT_TRUE(ini->OpenKey(L"Y", false, -1));
  ini->WriteString(L"v", L"1");
  ini->SetCurrentNode(other->Child(0));
  EXPECT_EQ(ini->GetCurrentNode(), other->Child(0));
  other.reset();  // the store never owned it
  // Once the other document is destroyed, the store's root and current node read as null, lookups
  // fail and Save returns false, while Validate still succeeds.
  EXPECT_FALSE(ini->OpenKey(L"Y", false, -1));
  EXPECT_EQ(ini->GetRoot().get(), nullptr);
  EXPECT_EQ(ini->GetCurrentNode(), nullptr);
  EXPECT_FALSE(ini->Save());
  EXPECT_TRUE(ini->Validate());

  TxPtr<IXMLIni> second = Open();
  // Setting a store's root to its own root changes nothing, so child 0 is still A.
  second->SetRoot(second->GetRoot());
  second->SetCurrentKey(second->GetRoot()->GetChild(0));
  EXPECT_EQ(second->GetKey()->GetName(), L"A");
}

TEST_F(Store, StoresOnTwoThreads)
{
  // Each thread creates and releases 200 stores on its own file. TearDown then checks that the
  // live-object count still ends at zero.
  auto work = [this](int id) {
    const std::wstring name = Utf8ToWide(folder + "/t" + std::to_string(id) + ".xml");
    for (int i = 0; i < 200; ++i) {
      TxPtr<IXMLIni> ini = CreateXMLIni(name);
      ini->OpenKey(L"K", true, -1);
      ini->WriteInteger(L"i", i);
      // Each iteration also walks up to the key's parent, which creates another wrapper on each
      // thread.
      ini->GetKey()->GetParent()->GetChildCount();
    }
  };
  std::thread a(work, 1), b(work, 2);
  a.join();
  b.join();
}
