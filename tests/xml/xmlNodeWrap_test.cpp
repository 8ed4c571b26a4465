// TXMLNodeWrap and TAttributeList: each node operation through the interface, wide-string
// conversion, and interfaces whose node is missing or destroyed failing cleanly.
#include "xmlNodeWrap.h"

#include <gtest/gtest.h>

#include "XmlTestUtil.h"
#include "xmlParser.h"
#include "xmlText.h"

using xmltest::Dump;
using xmltest::ErrorOf;

namespace {

struct NodeWrap : ::testing::Test {
  std::unique_ptr<TxmlNode> doc = ParseText("<a x=\"1\"><b /><c n=\"2\" /></a><d />");
  // WrapNode's reference is taken over without adding another, so dropping root in TearDown brings
  // the live count to zero.
  TxPtr<IXMLNodeWrap> root = TxPtr<IXMLNodeWrap>::Adopt(WrapNode(doc.get()));

  void TearDown() override
  {
    // The wrapper is released before the count is checked. doc is a member and is destroyed only
    // after TearDown.
    root = nullptr;
    EXPECT_EQ(TxLiveObjectCount(), 0);
  }
};

}  // namespace

TEST_F(NodeWrap, NamesTextsAndAttributes)
{
  TxPtr<IXMLNodeWrap> a = root->GetChild(0);
  EXPECT_EQ(a->GetName(), L"a");
  EXPECT_EQ(a->GetPath(), L"Root\\a");
  a->SetName(L"\u00e9l\u00e9ment");
  // Wide strings are stored as UTF-8: é becomes C3 A9.
  EXPECT_EQ(doc->Child(0)->Name, "\xC3\xA9l\xC3\xA9ment");
  a->SetText(L"caf\u00e9 & co");
  EXPECT_EQ(a->GetText(), L"caf\u00e9 & co");
  a->SetText(std::wstring(1, wchar_t(0xD800)));  // not a character: replaced, not dropped
  EXPECT_EQ(a->GetText(), L"\uFFFD");
  // Attribute names are matched ignoring case.
  EXPECT_EQ(a->GetAttribute(L"X"), L"1");
  a->SetAttribute(L"y", L"\u65e5");
  EXPECT_EQ(a->GetAttribute(L"y"), L"\u65e5");
  // An empty value removes x, which is why x is missing from the text below.
  a->SetAttribute(L"x", L"");
  a->SetAttributeBool(L"b", true);
  EXPECT_TRUE(a->GetAttributeBool(L"b"));
  a->SetAttributeInt(L"i", -5);
  EXPECT_EQ(a->GetAttributeInt(L"i"), -5);
  a->SetAttributeDateTime(L"t", 38717.5);
  // 38717.5 is noon on 31 December 2005.
  EXPECT_EQ(a->GetAttribute(L"t"), L"123105 12:00:00");
  EXPECT_DOUBLE_EQ(a->GetAttributeDateTime(L"t"), 38717.5);
  a->SetAttributeSet(L"s", L"p,q,r", 0b110);
  EXPECT_EQ(a->GetAttribute(L"s"), L"[q,r]");
  EXPECT_EQ(a->GetAttributeSet(L"s", L"p,q,r", 0), 0b110u);
  a->SetAttributeIndex(L"k", L"p,q,r", 2);
  EXPECT_EQ(a->GetAttributeIndex(L"k", L"p,q,r", -1), 2);
  // Attributes keep the order in which they were added, with each line ended by "\r\n".
  EXPECT_EQ(doc->Child(0)->Attributes.Text(),
            "y=\xE6\x97\xA5\r\nb=True\r\ni=-5\r\nt=123105 12:00:00\r\ns=[q,r]\r\nk=r\r\n");
}

TEST_F(NodeWrap, AttributeListInterface)
{
  TxPtr<IXMLNodeWrap> c = root->GetChild(0)->GetChild(1);
  TxPtr<IAttributeList> list = c->GetAttributes();
  // Asking again for the same node returns the same list object.
  EXPECT_EQ(list.get(), c->GetAttributes().get());  // kept
  EXPECT_EQ(list->GetCount(), 1);
  list->SetValue(L"m", L"3");
  EXPECT_EQ(list->GetText(), L"n=2\r\nm=3\r\n");
  EXPECT_EQ(list->GetLine(1), L"m=3");
  EXPECT_EQ(list->GetName(0), L"n");
  EXPECT_EQ(c->GetAttribute(L"m"), L"3");
  // "\n" also separates lines. "word" has no '=', so its name is empty.
  list->SetText(L"p=1\nword");
  EXPECT_EQ(list->GetValue(L"p"), L"1");
  EXPECT_EQ(list->GetName(1), L"");
  // Errors come back through the status convention as ESafeCallError with the list's message.
  EXPECT_EQ(ErrorOf([&] { list->GetLine(2); }), "List index out of bounds (2)");

  // Another node for the same interface gets a new list.
  c.Query<IXMLNodeHandle>()->SetNode(root->GetChild(1));
  EXPECT_NE(c->GetAttributes().get(), list.get());
  EXPECT_EQ(c->GetName(), L"d");
}

TEST_F(NodeWrap, ChildrenAndLookups)
{
  TxPtr<IXMLNodeWrap> a = root->GetChild(0);
  EXPECT_EQ(a->GetChildCount(), 2);
  EXPECT_EQ(a->FindChild(L"C")->GetAttribute(L"n"), L"2");
  EXPECT_EQ(a->FindChild(L"z").get(), nullptr);
  int32_t index = -1;
  // index is read as the position to search after and is written with the position found. When no
  // further match exists, null is returned and index is left unchanged.
  EXPECT_EQ(a->FindNextChild(L"c", index)->GetName(), L"c");
  EXPECT_EQ(index, 1);
  EXPECT_EQ(a->FindNextChild(L"c", index).get(), nullptr);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(a->FindChildByAttribute(L"", L"n", L"2")->GetName(), L"c");
  EXPECT_EQ(root->FindDeep(L"c", L"n", L"2")->GetPath(), L"Root\\a\\c");
  // e is not found, so it is added, without the attribute (see the dump below).
  EXPECT_EQ(a->FindOrAddChild(L"e", L"n", L"9")->GetName(), L"e");
  a->InsertChild(0)->SetName(L"first");
  a->AddChild()->SetName(L"last");
  a->AddChildNamed(L"named");
  EXPECT_EQ(Dump(*doc), "a{x=1}(first,b,c{n=2},e,last,named),d");
  a->DeleteChild(0);
  a->DeleteChildNamed(L"last");
  // After the deletions the children are b, c, e, named, and the exchange swaps b and c.
  a->GetChild(0)->Exchange(a->GetChild(1));
  EXPECT_EQ(Dump(*doc), "a{x=1}(c{n=2},b,e,named),d");
  a->SortChildren(L"", false);
  EXPECT_EQ(Dump(*doc), "a{x=1}(b,c{n=2},e,named),d");
  root->ForcePath(L"d\\x\\y");
  EXPECT_EQ(Dump(*doc), "a{x=1}(b,c{n=2},e,named),d(x(y))");
  // Index 3 is named. Clear then removes the remaining children but keeps a's attributes.
  a->GetChild(3)->Delete();
  a->Clear();
  EXPECT_EQ(Dump(*doc), "a{x=1},d(x(y))");
  EXPECT_EQ(a->GetParent().get() != nullptr, true);
  EXPECT_EQ(root->GetParent().get(), nullptr);
  // d moves to the end of a's children.
  root->GetChild(1)->SetParent(a);
  EXPECT_EQ(Dump(*doc), "a{x=1}(d(x(y)))");
}

TEST_F(NodeWrap, AssignMergeAndSave)
{
  const std::string folder = xmltest::NewTempFolder();
  const std::wstring file = xmltext::Utf8ToWide(folder + "/part.xml");
  root->GetChild(0)->SaveToFile(file);
  // The node's children are saved, not the node itself. They follow an XML declaration and a
  // comment, indented two spaces, with CRLF line ends.
  EXPECT_EQ(xmltest::ReadFile(folder + "/part.xml"),
            "<?xml version=\"1.0\"?>\r\n<!-- created by Tessel XML package -->\r\n  <b />\r\n  <c n=\"2\" />\r\n");
  TxPtr<IXMLNodeWrap> d = root->GetChild(1);
  d->MergeFile(file, L"");
  EXPECT_EQ(Dump(*doc->Child(1)), "#[ created by Tessel XML package ],b,c{n=2}");
  TxPtr<IXMLNodeWrap> e = root->AddChildNamed(L"e");
  e->Assign(root->GetChild(0), false);
  EXPECT_EQ(Dump(*doc->Child(2)), "b,c{n=2}");
  // "Cannot create file \"" is exactly 20 characters. The rest of the message holds the path.
  EXPECT_EQ(ErrorOf([&] { d->SaveToFile(xmltext::Utf8ToWide(folder + "/no/such/dir.xml")); }).substr(0, 20),
            "Cannot create file \"");
}

TEST_F(NodeWrap, MissingNodesFailThroughTheConvention)
{
  // A child index past the end yields a wrapper with no node, not an error. Only a negative index
  // fails, matching TxmlNode::Child.
  TxPtr<IXMLNodeWrap> none = root->GetChild(5);
  ASSERT_TRUE(none);
  EXPECT_EQ(ErrorOf([&] { none->GetName(); }), "The node does not exist");
  EXPECT_EQ(ErrorOf([&] { none->AddChild(); }), "The node does not exist");
  EXPECT_EQ(ErrorOf([&] { none->GetAttributes(); }), "The node does not exist");
  EXPECT_EQ(ErrorOf([&] { root->GetChild(-1); }), "List index out of bounds (-1)");
  // ForcePath on separators only finds no node, and returns an empty wrapper.
  TxPtr<IXMLNodeWrap> nowhere = root->ForcePath(L"\\\\");
  EXPECT_EQ(ErrorOf([&] { nowhere->GetChildCount(); }), "The node does not exist");
  EXPECT_EQ(ErrorOf([&] { root->Exchange(none); }), "The node does not exist");
  EXPECT_EQ(ErrorOf([&] { none.Query<IXMLNodeHandle>()->GetNode(); }), "The node does not exist");
}

TEST_F(NodeWrap, DestroyedNodesFailThroughTheConvention)
{
  TxPtr<IXMLNodeWrap> b = root->GetChild(0)->GetChild(0);
  TxPtr<IAttributeList> list = b->GetAttributes();
  // Clear destroys b. b's wrapper and its attribute list both notice this and fail on their next
  // call.
  root->GetChild(0)->Clear();
  EXPECT_EQ(ErrorOf([&] { b->GetName(); }), "The node does not exist");
  EXPECT_EQ(ErrorOf([&] { list->GetCount(); }), "The node does not exist");
  TxPtr<IXMLNodeWrap> d = root->GetChild(1);
  d->Delete();
  EXPECT_EQ(ErrorOf([&] { d->SetText(L"x"); }), "The node does not exist");
  // Destroying the document leaves even the root wrapper without a node.
  doc.reset();
  EXPECT_EQ(ErrorOf([&] { root->GetChildCount(); }), "The node does not exist");
}

TEST_F(NodeWrap, OperationsThatWouldBreakTheTreeAreRefused)
{
  TxPtr<IXMLNodeWrap> a = root->GetChild(0);
  EXPECT_EQ(ErrorOf([&] { root->Delete(); }), "Cannot delete a node without a parent");
  EXPECT_EQ(ErrorOf([&] { a->SetParent(nullptr); }), "Cannot detach a node from its document");
  EXPECT_EQ(ErrorOf([&] { a->SetParent(a->GetChild(0)); }), "Cannot move a node into its own subtree");
  // A document's root belongs to its document: moving it into another would free it twice.
  EXPECT_EQ(ErrorOf([&] { root->SetParent(a); }), "Cannot move a document root");
  // A node's child is not among its siblings, so the exchange reports index -1.
  EXPECT_EQ(ErrorOf([&] { a->Exchange(a->GetChild(0)); }), "List index out of bounds (-1)");
  // The tree is unchanged after every refused operation.
  EXPECT_EQ(Dump(*doc), "a{x=1}(b,c{n=2}),d");
}

TEST_F(NodeWrap, InterfacesOfTheObject)
{
  TxPtr<IXMLNodeHandle> handle = root.Query<IXMLNodeHandle>();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->GetNode(), doc.get());
  EXPECT_FALSE(root.Query<IXMLIni>());
  TxPtr<ISupportErrorInfo> sei = root.Query<ISupportErrorInfo>();
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IXMLNodeWrap::IID), kTxOk);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IXMLNodeHandle::IID), kTxOk);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IXMLIni::IID), kTxFalse);
  TxPtr<IAttributeList> list = root->GetAttributes();
  // SetNode only accepts node wrappers. An attribute list is refused.
  EXPECT_EQ(ErrorOf([&] { handle->SetNode(list); }), "Interface not supported");
  // Two requests for one node give two objects.
  EXPECT_NE(root->GetChild(0).get(), root->GetChild(0).get());
}
