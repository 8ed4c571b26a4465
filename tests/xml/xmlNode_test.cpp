// TxmlNode and its attribute list: ownership, child operations, lookups and node references.
#include "xmlNode.h"

#include <gtest/gtest.h>

#include "XmlTestUtil.h"

using xmltest::Dump;

namespace {

// Root with children a, b, A (in that order).
struct Tree : ::testing::Test {
  // The children belong to root. Members are set up in the order they are declared, so the
  // children are a, b, A.
  TxmlNode root;
  TxmlNode* a = root.AddChildNamed("a");
  TxmlNode* b = root.AddChildNamed("b");
  TxmlNode* a2 = root.AddChildNamed("A");
};

}  // namespace

TEST_F(Tree, ChildAccess)
{
  EXPECT_EQ(root.ChildCount(), 3);
  EXPECT_EQ(root.Child(1), b);
  // An index past the end gives null, but a negative index throws.
  EXPECT_EQ(root.Child(3), nullptr);
  EXPECT_THROW(root.Child(-1), EListError);
  EXPECT_EQ(b->Parent(), &root);
  EXPECT_EQ(root.IndexOf(a2), 2);
}

TEST_F(Tree, FindChildAndFindNextChild)
{
  // An empty name returns the node itself. Names ignore case, so "A" finds a, the first match.
  EXPECT_EQ(root.FindChild(""), &root);
  EXPECT_EQ(root.FindChild("A"), a);
  EXPECT_EQ(root.FindChild("c"), nullptr);
  int index = -1;
  EXPECT_EQ(root.FindNextChild("a", index), a);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(root.FindNextChild("a", index), a2);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(root.FindNextChild("a", index), nullptr);
  EXPECT_EQ(index, 2);
  index = -7;  // anything below -1 searches from the start
  EXPECT_EQ(root.FindNextChild("b", index), b);
}

TEST_F(Tree, InsertDeleteRemove)
{
  TxmlNode* n = root.InsertChild(0);
  n->Name = "first";
  EXPECT_EQ(Dump(root), "first,a,b,A");
  // Valid positions run from 0 to the count: here 4 appends after A, while 5 and -1 throw.
  EXPECT_THROW(root.InsertChild(5), EListError);
  EXPECT_THROW(root.InsertChild(-1), EListError);
  root.InsertChild(4)->Name = "last";
  root.DeleteChild(0);
  EXPECT_THROW(root.DeleteChild(4), EListError);
  root.DeleteChildNamed("A");  // the first of that name
  EXPECT_EQ(Dump(root), "b,A,last");
  TxmlNode other;
  root.RemoveChild(&other);  // not a child: nothing
  root.RemoveChild(b);
  EXPECT_EQ(Dump(root), "A,last");
  root.Child(0)->Delete();
  EXPECT_EQ(Dump(root), "last");
  root.ClearChildren();
  EXPECT_EQ(root.ChildCount(), 0);
}

TEST_F(Tree, ReparentMovesToTheEnd)
{
  // A new parent puts the node last among its children.
  a->Reparent(b);
  EXPECT_EQ(Dump(root), "b(a),A");
  a->Reparent(b);  // already there
  EXPECT_EQ(Dump(root), "b(a),A");
  // b is already a child of root, so it stays where it is rather than moving to the end.
  b->Reparent(&root);
  EXPECT_EQ(Dump(root), "b(a),A");
  b->Reparent(a2);
  EXPECT_EQ(Dump(root), "A(b(a))");
}

TEST_F(Tree, ReparentIntoOwnSubtreeIsRefused)
{
  a->Reparent(b);
  // Moving a node into its own subtree, or under itself, throws and leaves the tree unchanged.
  EXPECT_THROW(b->Reparent(a), EXmlError);
  EXPECT_THROW(b->Reparent(b), EXmlError);
  EXPECT_EQ(Dump(root), "b(a),A");
}

TEST_F(Tree, DetachedNodeBelongsToTheCaller)
{
  // With no parent, nothing owns b any more, so the test must delete it.
  b->Reparent(nullptr);
  EXPECT_EQ(b->Parent(), nullptr);
  EXPECT_EQ(Dump(root), "a,A");
  delete b;
}

TEST_F(Tree, NodeRefSeesDestruction)
{
  TxmlNode* c = b->AddChildNamed("c");
  TxmlNodeRef rb(b), rc(c), rnull;
  EXPECT_EQ(rc.get(), c);
  EXPECT_FALSE(rnull);
  root.DeleteChild(1);  // b and c
  // Both references turn null once b and its child c are destroyed.
  EXPECT_EQ(rb.get(), nullptr);
  EXPECT_EQ(rc.get(), nullptr);
}

TEST(TxmlNode, DeletingALinkedNodeUnlinksIt)
{
  TxmlNode root;
  TxmlNode* a = root.AddChildNamed("a");
  root.AddChildNamed("b");
  // Deleting a node that has a parent also removes it from that parent's children.
  delete a;
  EXPECT_EQ(Dump(root), "b");
}

TEST(TxmlNode, MillionLevelsAreDestroyedWithoutRecursion)
{
  auto root = std::make_unique<TxmlNode>();
  TxmlNode* n = root.get();
  for (int i = 0; i < 1000000; ++i) n = n->AddChildNamed("a");
  TxmlNodeRef deepest(n);
  root.reset();
  // The reference to the deepest node turning null shows the whole chain was destroyed.
  EXPECT_FALSE(deepest);
}

TEST(TxmlAttributes, LookupAndAssignment)
{
  TxmlAttributes l;
  l.SetValue("Path", "/p");
  l.SetValue("x", "1");
  EXPECT_EQ(l.Value("PATH"), "/p");
  l.SetValue("path", "/q");  // replaced in place, the new name's spelling is taken
  EXPECT_EQ(l.Text(), "path=/q\r\nx=1\r\n");
  l.SetValue("y", "a=b");
  EXPECT_EQ(l.Value("y"), "a=b");
  // An empty value removes the entry. Setting a missing name to empty does nothing.
  l.SetValue("x", "");
  l.SetValue("missing", "");
  EXPECT_EQ(l.Text(), "path=/q\r\ny=a=b\r\n");
  EXPECT_EQ(l.Value("nothing"), "");
}

TEST(TxmlAttributes, TextFormAndNames)
{
  TxmlAttributes l;
  // "\r", "\n" and "\r\n" all end a line, giving a=1, word, an empty line, =v and b=2, which makes
  // 5 entries.
  l.SetText("a=1\rword\n\r\n=v\r\nb=2");
  ASSERT_EQ(l.Count(), 5);
  EXPECT_EQ(l.Line(2), "");
  EXPECT_EQ(l.Name(0), "a");
  EXPECT_EQ(l.Name(1), "");  // no '='
  EXPECT_EQ(l.Name(3), "");
  EXPECT_EQ(l.Value(""), "v");  // only entries with '=' have a name
  EXPECT_EQ(l.IndexOfName("word"), -1);
  EXPECT_THROW(l.Line(5), EListError);
  EXPECT_THROW(l.Name(-1), EListError);
  l.SetText("");
  EXPECT_EQ(l.Count(), 0);
}
