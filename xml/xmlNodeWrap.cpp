// TXMLNodeWrap and TAttributeList: each operation converts wide strings to UTF-8, applies
// the node operation of the same name inside the error guard and converts the result back.
#include "xmlNodeWrap.h"

#include "xmlText.h"
#include "xmlWriter.h"

using xmltext::Utf8ToWide;
using xmltext::WideToUtf8;

// Every wrapper handed out by this file is made here; the node pointer may be null, and the
// wrapper then fails each node operation through Node().
IXMLNodeWrap* WrapAnyNode(TxmlNode* node)
{
  IXMLNodeWrap* w = TxCreate<TXMLNodeWrap>(node);
  // This AddRef is the one reference that the caller's out-parameter receives and must later
  // release.
  w->AddRef();
  return w;
}

IXMLNodeWrap* WrapNode(TxmlNode* node)
{
  // Used where a missing node is a normal answer, such as no parent or no match: the caller gets a
  // null interface instead of a wrapper that fails on use.
  return node ? WrapAnyNode(node) : nullptr;
}

TxmlNode* NodeOf(IInterface* intf)
{
  // A null interface maps to a null node, and the receiving operation decides what that means;
  // SetNode, for one, then stands for no node.
  if (!intf) return nullptr;
  void* p = nullptr;
  // Any object exposing IXMLNodeHandle is accepted, not only TXMLNodeWrap; any other object fails
  // here before anything changes.
  if (intf->QueryInterface(IXMLNodeHandle::IID, &p) != kTxOk) throw EXmlError("Interface not supported");
  // Adopt takes over the reference that QueryInterface gave, so it is released when handle leaves
  // scope; the node pointer returned does not keep that reference.
  TxPtr<IXMLNodeHandle> handle = TxPtr<IXMLNodeHandle>::Adopt(static_cast<IXMLNodeHandle*>(p));
  return handle->GetNode();
}

// ---- TXMLNodeWrap

void* TXMLNodeWrap::GetInterface(const TGUID& iid)
{
  // Each interface base sits at its own address within this object, so the cast picks the pointer
  // that matches the requested IID.
  if (iid == IXMLNodeWrap::IID) return static_cast<IXMLNodeWrap*>(this);
  if (iid == IXMLNodeHandle::IID) return static_cast<IXMLNodeHandle*>(this);
  return TxInterfacedObject::GetInterface(iid);
}

TxmlNode& TXMLNodeWrap::Node() const
{
  TxmlNode* n = m_node.get();
  // Every raw_ method reaches the node through here, so a call on a wrapper whose node is gone
  // fails with this error instead of reaching the node.
  if (!n) throw EXmlError("The node does not exist");
  return *n;
}

TxStatus TXMLNodeWrap::raw_GetNode(TxmlNode** Result)
{
  // The raw pointer is handed out without any reference and is only usable while the node exists.
  return SafeCall([&] { *Result = &Node(); });
}

TxStatus TXMLNodeWrap::raw_SetNode(IInterface* Other)
{
  return SafeCall([&] {
    // NodeOf runs before the assignment, so an Other without IXMLNodeHandle throws and leaves this
    // wrapper on its old node; a null Other makes it stand for no node.
    m_node = TxmlNodeRef(NodeOf(Other));
    m_attributes = nullptr;  // the kept list belonged to the old node
  });
}

TxStatus TXMLNodeWrap::raw_GetPath(std::wstring* Result)
{
  return SafeCall([&] { *Result = Utf8ToWide(Node().GetPath()); });
}

TxStatus TXMLNodeWrap::raw_GetChild(int32_t Index, IXMLNodeWrap** Result)
{
  // WrapAnyNode here: the result is a wrapper even if Child yields null, unlike the lookups below,
  // which use WrapNode and return null.
  return SafeCall([&] { *Result = WrapAnyNode(Node().Child(Index)); });
}

TxStatus TXMLNodeWrap::raw_ForcePath(const std::wstring& Path, IXMLNodeWrap** Result)
{
  return SafeCall([&] { *Result = WrapAnyNode(Node().ForcePath(WideToUtf8(Path))); });
}

TxStatus TXMLNodeWrap::raw_GetName(std::wstring* Result)
{
  return SafeCall([&] { *Result = Utf8ToWide(Node().Name); });
}

TxStatus TXMLNodeWrap::raw_SetName(const std::wstring& Name)
{
  return SafeCall([&] { Node().Name = WideToUtf8(Name); });
}

TxStatus TXMLNodeWrap::raw_GetAttribute(const std::wstring& Name, std::wstring* Result)
{
  return SafeCall([&] { *Result = Utf8ToWide(Node().GetAttribute(WideToUtf8(Name))); });
}

TxStatus TXMLNodeWrap::raw_SetAttribute(const std::wstring& Name, const std::wstring& Value)
{
  return SafeCall([&] { Node().SetAttribute(WideToUtf8(Name), WideToUtf8(Value)); });
}

TxStatus TXMLNodeWrap::raw_GetAttributeBool(const std::wstring& Name, bool* Result)
{
  return SafeCall([&] { *Result = Node().GetAttributeBool(WideToUtf8(Name)); });
}

TxStatus TXMLNodeWrap::raw_SetAttributeBool(const std::wstring& Name, bool Value)
{
  return SafeCall([&] { Node().SetAttributeBool(WideToUtf8(Name), Value); });
}

TxStatus TXMLNodeWrap::raw_GetAttributeInt(const std::wstring& Name, int32_t* Result)
{
  return SafeCall([&] { *Result = Node().GetAttributeInt(WideToUtf8(Name)); });
}

TxStatus TXMLNodeWrap::raw_SetAttributeInt(const std::wstring& Name, int32_t Value)
{
  return SafeCall([&] { Node().SetAttributeInt(WideToUtf8(Name), Value); });
}

TxStatus TXMLNodeWrap::raw_GetText(std::wstring* Result)
{
  return SafeCall([&] { *Result = Utf8ToWide(Node().Text); });
}

TxStatus TXMLNodeWrap::raw_SetText(const std::wstring& Text)
{
  return SafeCall([&] { Node().Text = WideToUtf8(Text); });
}

TxStatus TXMLNodeWrap::raw_GetAttributes(IAttributeList** Result)
{
  return SafeCall([&] {
    // Built on the first request and kept, so every call returns the same list object with one
    // more reference; SetNode drops it, so the next call builds one for the new node.
    if (!m_attributes) m_attributes = TxPtr<IAttributeList>(TxCreate<TAttributeList>(&Node()));
    IAttributeList* list = m_attributes.get();
    list->AddRef();
    *Result = list;
  });
}

TxStatus TXMLNodeWrap::raw_GetParent(IXMLNodeWrap** Result)
{
  // A document root has no parent, so for it this returns a null interface rather than a wrapper.
  return SafeCall([&] { *Result = WrapNode(Node().Parent()); });
}

TxStatus TXMLNodeWrap::raw_SetParent(IXMLNodeWrap* Parent)
{
  return SafeCall([&] {
    TxmlNode* parent = NodeOf(Parent);
    // A node without a parent would belong to nobody; a node without one is a document's
    // root, which its document (or store) owns and frees.
    if (!parent) throw EXmlError("Cannot detach a node from its document");
    // Both checks run before Reparent, so a refused move leaves the tree as it was.
    if (!Node().Parent()) throw EXmlError("Cannot move a document root");
    Node().Reparent(parent);
  });
}

TxStatus TXMLNodeWrap::raw_GetAttributeDateTime(const std::wstring& Name, double* Result)
{
  return SafeCall([&] { *Result = Node().GetAttributeDateTime(WideToUtf8(Name)); });
}

TxStatus TXMLNodeWrap::raw_SetAttributeDateTime(const std::wstring& Name, double Value)
{
  return SafeCall([&] { Node().SetAttributeDateTime(WideToUtf8(Name), Value); });
}

TxStatus TXMLNodeWrap::raw_GetChildCount(int32_t* Result)
{
  return SafeCall([&] { *Result = Node().ChildCount(); });
}

TxStatus TXMLNodeWrap::raw_Clear()
{
  return SafeCall([&] { Node().ClearChildren(); });
}

TxStatus TXMLNodeWrap::raw_InsertChild(int32_t Index, IXMLNodeWrap** Result)
{
  return SafeCall([&] { *Result = WrapNode(Node().InsertChild(Index)); });
}

TxStatus TXMLNodeWrap::raw_DeleteChild(int32_t Index)
{
  return SafeCall([&] { Node().DeleteChild(Index); });
}

TxStatus TXMLNodeWrap::raw_DeleteChildNamed(const std::wstring& Name)
{
  return SafeCall([&] { Node().DeleteChildNamed(WideToUtf8(Name)); });
}

TxStatus TXMLNodeWrap::raw_Delete()
{
  return SafeCall([&] {
    // A node without a parent is a document's root, which its owner destroys.
    if (!Node().Parent()) throw EXmlError("Cannot delete a node without a parent");
    // The wrapper itself stays alive; its later calls fail in Node() once the node no longer
    // exists.
    Node().Delete();
  });
}

TxStatus TXMLNodeWrap::raw_Exchange(IXMLNodeWrap* Other)
{
  // A null Other passes a null node on to Exchange; an Other without a node interface throws
  // before Exchange is called.
  return SafeCall([&] { Node().Exchange(NodeOf(Other)); });
}

TxStatus TXMLNodeWrap::raw_FindChild(const std::wstring& Name, IXMLNodeWrap** Result)
{
  return SafeCall([&] { *Result = WrapNode(Node().FindChild(WideToUtf8(Name))); });
}

TxStatus TXMLNodeWrap::raw_FindNextChild(const std::wstring& Name, int32_t* Index, IXMLNodeWrap** Result)
{
  return SafeCall([&] {
    // The node's FindNextChild takes the position as an int by reference, so it is copied in, and
    // the updated position is written back only after the call returns without throwing; a failed
    // call leaves *Index as it was.
    int index = *Index;
    *Result = WrapNode(Node().FindNextChild(WideToUtf8(Name), index));
    *Index = index;
  });
}

TxStatus TXMLNodeWrap::raw_FindOrAddChild(const std::wstring& ElementName, const std::wstring& AttrName,
                                          const std::wstring& AttrValue, IXMLNodeWrap** Result)
{
  return SafeCall([&] {
    *Result = WrapNode(Node().FindOrAddChild(WideToUtf8(ElementName), WideToUtf8(AttrName), WideToUtf8(AttrValue)));
  });
}

TxStatus TXMLNodeWrap::raw_FindChildByAttribute(const std::wstring& ElementName, const std::wstring& AttrName,
                                                const std::wstring& AttrValue, IXMLNodeWrap** Result)
{
  return SafeCall([&] {
    *Result =
        WrapNode(Node().FindChildByAttribute(WideToUtf8(ElementName), WideToUtf8(AttrName), WideToUtf8(AttrValue)));
  });
}

TxStatus TXMLNodeWrap::raw_FindDeep(const std::wstring& ElementName, const std::wstring& AttrName,
                                    const std::wstring& AttrValue, IXMLNodeWrap** Result)
{
  return SafeCall([&] {
    *Result = WrapNode(Node().FindDeep(WideToUtf8(ElementName), WideToUtf8(AttrName), WideToUtf8(AttrValue)));
  });
}

TxStatus TXMLNodeWrap::raw_SortChildren(const std::wstring& KeyAttr, bool Descending)
{
  return SafeCall([&] { Node().SortChildren(WideToUtf8(KeyAttr), Descending); });
}

TxStatus TXMLNodeWrap::raw_GetAttributeSet(const std::wstring& Name, const std::wstring& Names, uint64_t Default,
                                           uint64_t* Result)
{
  return SafeCall([&] { *Result = Node().GetAttributeSet(WideToUtf8(Name), WideToUtf8(Names), Default); });
}

TxStatus TXMLNodeWrap::raw_SetAttributeSet(const std::wstring& Name, const std::wstring& Names, uint64_t Value)
{
  return SafeCall([&] { Node().SetAttributeSet(WideToUtf8(Name), WideToUtf8(Names), Value); });
}

TxStatus TXMLNodeWrap::raw_GetAttributeIndex(const std::wstring& Name, const std::wstring& Names, int32_t Default,
                                             int32_t* Result)
{
  return SafeCall([&] { *Result = Node().GetAttributeIndex(WideToUtf8(Name), WideToUtf8(Names), Default); });
}

TxStatus TXMLNodeWrap::raw_SetAttributeIndex(const std::wstring& Name, const std::wstring& Names, int32_t Index)
{
  return SafeCall([&] { Node().SetAttributeIndex(WideToUtf8(Name), WideToUtf8(Names), Index); });
}

TxStatus TXMLNodeWrap::raw_AddChild(IXMLNodeWrap** Result)
{
  return SafeCall([&] { *Result = WrapNode(Node().AddChild()); });
}

TxStatus TXMLNodeWrap::raw_AddChildNamed(const std::wstring& Name, IXMLNodeWrap** Result)
{
  return SafeCall([&] { *Result = WrapNode(Node().AddChildNamed(WideToUtf8(Name))); });
}

TxStatus TXMLNodeWrap::raw_Assign(IXMLNodeWrap* Source, bool Deep)
{
  // Source is resolved through NodeOf as well, so any object with a node handle can serve as the
  // source.
  return SafeCall([&] { Node().Assign(NodeOf(Source), Deep); });
}

TxStatus TXMLNodeWrap::raw_MergeFile(const std::wstring& FileName, const std::wstring& KeyAttr)
{
  return SafeCall([&] { Node().MergeFile(WideToUtf8(FileName), WideToUtf8(KeyAttr)); });
}

TxStatus TXMLNodeWrap::raw_SaveToFile(const std::wstring& FileName)
{
  return SafeCall([&] { ::SaveToFile(Node(), WideToUtf8(FileName)); });
}

// ---- TAttributeList

void* TAttributeList::GetInterface(const TGUID& iid)
{
  // Only IAttributeList is answered here; every other IID goes to the base, as in TXMLNodeWrap.
  if (iid == IAttributeList::IID) return static_cast<IAttributeList*>(this);
  return TxInterfacedObject::GetInterface(iid);
}

TxmlAttributes& TAttributeList::List() const
{
  TxmlNode* n = m_node.get();
  // The list holds its own reference to the node, so a list handed out before its node was deleted
  // fails here instead of reaching the attributes.
  if (!n) throw EXmlError("The node does not exist");
  return n->Attributes;
}

TxStatus TAttributeList::raw_SetText(const std::wstring& Text)
{
  // Replaces the whole list from text in the form the parser passes, one name=value entry per
  // '\r'-separated line.
  return SafeCall([&] { List().SetText(WideToUtf8(Text)); });
}

TxStatus TAttributeList::raw_GetText(std::wstring* Result)
{
  return SafeCall([&] { *Result = Utf8ToWide(List().Text()); });
}

TxStatus TAttributeList::raw_GetValue(const std::wstring& Name, std::wstring* Result)
{
  return SafeCall([&] { *Result = Utf8ToWide(List().Value(WideToUtf8(Name))); });
}

TxStatus TAttributeList::raw_SetValue(const std::wstring& Name, const std::wstring& Value)
{
  return SafeCall([&] { List().SetValue(WideToUtf8(Name), WideToUtf8(Value)); });
}

TxStatus TAttributeList::raw_GetLine(int32_t Index, std::wstring* Result)
{
  return SafeCall([&] { *Result = Utf8ToWide(List().Line(Index)); });
}

TxStatus TAttributeList::raw_GetName(int32_t Index, std::wstring* Result)
{
  return SafeCall([&] { *Result = Utf8ToWide(List().Name(Index)); });
}

TxStatus TAttributeList::raw_GetCount(int32_t* Result)
{
  return SafeCall([&] { *Result = List().Count(); });
}
