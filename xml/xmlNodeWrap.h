// TXMLNodeWrap and TAttributeList: the interface objects that stand for one node and for its
// attribute list. They never own their node and fail cleanly once it no longer exists.
#pragma once

#include "XMLIntf.h"
#include "xmlNode.h"

class TXMLNodeWrap : public TxInterfacedObject, public IXMLNodeHandle, public IXMLNodeWrap {
 public:
  // Stands for node; null stands for no node, on which every node operation fails.
  explicit TXMLNodeWrap(TxmlNode* node) : m_node(node) {}

  TxStatus raw_GetNode(TxmlNode** Result) override;
  TxStatus raw_SetNode(IInterface* Other) override;

  TxStatus raw_GetPath(std::wstring* Result) override;
  TxStatus raw_GetChild(int32_t Index, IXMLNodeWrap** Result) override;
  TxStatus raw_ForcePath(const std::wstring& Path, IXMLNodeWrap** Result) override;
  TxStatus raw_GetName(std::wstring* Result) override;
  TxStatus raw_SetName(const std::wstring& Name) override;
  TxStatus raw_GetAttribute(const std::wstring& Name, std::wstring* Result) override;
  TxStatus raw_SetAttribute(const std::wstring& Name, const std::wstring& Value) override;
  TxStatus raw_GetAttributeBool(const std::wstring& Name, bool* Result) override;
  TxStatus raw_SetAttributeBool(const std::wstring& Name, bool Value) override;
  TxStatus raw_GetAttributeInt(const std::wstring& Name, int32_t* Result) override;
  TxStatus raw_SetAttributeInt(const std::wstring& Name, int32_t Value) override;
  TxStatus raw_GetText(std::wstring* Result) override;
  TxStatus raw_SetText(const std::wstring& Text) override;
  TxStatus raw_GetAttributes(IAttributeList** Result) override;
  TxStatus raw_GetParent(IXMLNodeWrap** Result) override;
  TxStatus raw_SetParent(IXMLNodeWrap* Parent) override;
  TxStatus raw_GetAttributeDateTime(const std::wstring& Name, double* Result) override;
  TxStatus raw_SetAttributeDateTime(const std::wstring& Name, double Value) override;
  TxStatus raw_GetChildCount(int32_t* Result) override;
  TxStatus raw_Clear() override;
  TxStatus raw_InsertChild(int32_t Index, IXMLNodeWrap** Result) override;
  TxStatus raw_DeleteChild(int32_t Index) override;
  TxStatus raw_DeleteChildNamed(const std::wstring& Name) override;
  TxStatus raw_Delete() override;
  TxStatus raw_Exchange(IXMLNodeWrap* Other) override;
  TxStatus raw_FindChild(const std::wstring& Name, IXMLNodeWrap** Result) override;
  TxStatus raw_FindNextChild(const std::wstring& Name, int32_t* Index, IXMLNodeWrap** Result) override;
  TxStatus raw_FindOrAddChild(const std::wstring& ElementName, const std::wstring& AttrName,
                              const std::wstring& AttrValue, IXMLNodeWrap** Result) override;
  TxStatus raw_FindChildByAttribute(const std::wstring& ElementName, const std::wstring& AttrName,
                                    const std::wstring& AttrValue, IXMLNodeWrap** Result) override;
  TxStatus raw_FindDeep(const std::wstring& ElementName, const std::wstring& AttrName, const std::wstring& AttrValue,
                        IXMLNodeWrap** Result) override;
  TxStatus raw_SortChildren(const std::wstring& KeyAttr, bool Descending) override;
  TxStatus raw_GetAttributeSet(const std::wstring& Name, const std::wstring& Names, uint64_t Default,
                               uint64_t* Result) override;
  TxStatus raw_SetAttributeSet(const std::wstring& Name, const std::wstring& Names, uint64_t Value) override;
  TxStatus raw_GetAttributeIndex(const std::wstring& Name, const std::wstring& Names, int32_t Default,
                                 int32_t* Result) override;
  TxStatus raw_SetAttributeIndex(const std::wstring& Name, const std::wstring& Names, int32_t Index) override;
  TxStatus raw_AddChild(IXMLNodeWrap** Result) override;
  TxStatus raw_AddChildNamed(const std::wstring& Name, IXMLNodeWrap** Result) override;
  TxStatus raw_Assign(IXMLNodeWrap* Source, bool Deep) override;
  TxStatus raw_MergeFile(const std::wstring& FileName, const std::wstring& KeyAttr) override;
  TxStatus raw_SaveToFile(const std::wstring& FileName) override;

 protected:
  void* GetInterface(const TGUID& iid) override;

 private:
  // The node; throws EXmlError when there is none or it has been destroyed.
  TxmlNode& Node() const;

  TxmlNodeRef m_node;
  TxPtr<IAttributeList> m_attributes;
};

class TAttributeList : public TxInterfacedObject, public IAttributeList {
 public:
  explicit TAttributeList(TxmlNode* node) : m_node(node) {}

  TxStatus raw_SetText(const std::wstring& Text) override;
  TxStatus raw_GetText(std::wstring* Result) override;
  TxStatus raw_GetValue(const std::wstring& Name, std::wstring* Result) override;
  TxStatus raw_SetValue(const std::wstring& Name, const std::wstring& Value) override;
  TxStatus raw_GetLine(int32_t Index, std::wstring* Result) override;
  TxStatus raw_GetName(int32_t Index, std::wstring* Result) override;
  TxStatus raw_GetCount(int32_t* Result) override;

 protected:
  void* GetInterface(const TGUID& iid) override;

 private:
  TxmlAttributes& List() const;

  TxmlNodeRef m_node;
};

// A new interface (with one reference, for an out-parameter) for node, or null for null.
IXMLNodeWrap* WrapNode(TxmlNode* node);
// A new interface for node even when it is null (then it stands for no node).
IXMLNodeWrap* WrapAnyNode(TxmlNode* node);
// The node that an interface stands for (through IXMLNodeHandle); null for a null interface.
// Throws EXmlError when the object has no node interface or its node does not exist.
TxmlNode* NodeOf(IInterface* intf);
