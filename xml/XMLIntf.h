// The interfaces of the XML settings store: IXMLIni (the store), IXMLNodeWrap (a node),
// IXMLNodeHandle (the node behind an interface) and IAttributeList (a node's attributes).
// Each raw_ operation returns a status; the plain-named ones are the caller's side, which
// raises ESafeCallError with the callee's message when an operation fails.
#pragma once

#include <cstdint>
#include <string>

#include "xInterfaced.h"

class TxmlNode;

// Four 32-bit coordinates, right and bottom as stored.
struct TxRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TxRect&) const = default;
};
struct TxPoint {
  int32_t X = 0, Y = 0;
  bool operator==(const TxPoint&) const = default;
};

class IAttributeList : public virtual IInterface {
 public:
  static constexpr TGUID IID = {0x6B1D2A40, 0x3C55, 0x4E0B, {0x9A, 0x61, 0x2F, 0x47, 0x10, 0xC3, 0x8E, 0x01}};
  virtual TxStatus raw_SetText(const std::wstring& Text) = 0;
  virtual TxStatus raw_GetText(std::wstring* Result) = 0;
  virtual TxStatus raw_GetValue(const std::wstring& Name, std::wstring* Result) = 0;
  virtual TxStatus raw_SetValue(const std::wstring& Name, const std::wstring& Value) = 0;
  virtual TxStatus raw_GetLine(int32_t Index, std::wstring* Result) = 0;
  virtual TxStatus raw_GetName(int32_t Index, std::wstring* Result) = 0;
  virtual TxStatus raw_GetCount(int32_t* Result) = 0;

  // Replaces the list by the lines of Text.
  void SetText(const std::wstring& Text) { TxCheck(raw_SetText(Text)); }
  // Every entry followed by CR LF.
  std::wstring GetText()
  {
    return TxCall<std::wstring>([&](auto* r) { return raw_GetText(r); });
  }
  // The value of Name, empty when missing.
  std::wstring GetValue(const std::wstring& Name)
  {
    return TxCall<std::wstring>([&](auto* r) { return raw_GetValue(Name, r); });
  }
  // Assigns Value to Name; an empty Value removes the entry.
  void SetValue(const std::wstring& Name, const std::wstring& Value) { TxCheck(raw_SetValue(Name, Value)); }
  // Entry Index as stored (name=value); fails outside the list.
  std::wstring GetLine(int32_t Index)
  {
    return TxCall<std::wstring>([&](auto* r) { return raw_GetLine(Index, r); });
  }
  // The name of entry Index; fails outside the list.
  std::wstring GetName(int32_t Index)
  {
    return TxCall<std::wstring>([&](auto* r) { return raw_GetName(Index, r); });
  }
  int32_t GetCount()
  {
    return TxCall<int32_t>([&](auto* r) { return raw_GetCount(r); });
  }

 protected:
  ~IAttributeList() = default;
};

class IXMLNodeWrap : public virtual IInterface {
 public:
  static constexpr TGUID IID = {0x6B1D2A41, 0x3C55, 0x4E0B, {0x9A, 0x61, 0x2F, 0x47, 0x10, 0xC3, 0x8E, 0x02}};
  virtual TxStatus raw_GetPath(std::wstring* Result) = 0;
  virtual TxStatus raw_GetChild(int32_t Index, IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_ForcePath(const std::wstring& Path, IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_GetName(std::wstring* Result) = 0;
  virtual TxStatus raw_SetName(const std::wstring& Name) = 0;
  virtual TxStatus raw_GetAttribute(const std::wstring& Name, std::wstring* Result) = 0;
  virtual TxStatus raw_SetAttribute(const std::wstring& Name, const std::wstring& Value) = 0;
  virtual TxStatus raw_GetAttributeBool(const std::wstring& Name, bool* Result) = 0;
  virtual TxStatus raw_SetAttributeBool(const std::wstring& Name, bool Value) = 0;
  virtual TxStatus raw_GetAttributeInt(const std::wstring& Name, int32_t* Result) = 0;
  virtual TxStatus raw_SetAttributeInt(const std::wstring& Name, int32_t Value) = 0;
  virtual TxStatus raw_GetText(std::wstring* Result) = 0;
  virtual TxStatus raw_SetText(const std::wstring& Text) = 0;
  virtual TxStatus raw_GetAttributes(IAttributeList** Result) = 0;
  virtual TxStatus raw_GetParent(IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_SetParent(IXMLNodeWrap* Parent) = 0;
  virtual TxStatus raw_GetAttributeDateTime(const std::wstring& Name, double* Result) = 0;
  virtual TxStatus raw_SetAttributeDateTime(const std::wstring& Name, double Value) = 0;
  virtual TxStatus raw_GetChildCount(int32_t* Result) = 0;
  virtual TxStatus raw_Clear() = 0;
  virtual TxStatus raw_InsertChild(int32_t Index, IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_DeleteChild(int32_t Index) = 0;
  virtual TxStatus raw_DeleteChildNamed(const std::wstring& Name) = 0;
  virtual TxStatus raw_Delete() = 0;
  virtual TxStatus raw_Exchange(IXMLNodeWrap* Other) = 0;
  virtual TxStatus raw_FindChild(const std::wstring& Name, IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_FindNextChild(const std::wstring& Name, int32_t* Index, IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_FindOrAddChild(const std::wstring& ElementName, const std::wstring& AttrName,
                                      const std::wstring& AttrValue, IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_FindChildByAttribute(const std::wstring& ElementName, const std::wstring& AttrName,
                                            const std::wstring& AttrValue, IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_FindDeep(const std::wstring& ElementName, const std::wstring& AttrName,
                                const std::wstring& AttrValue, IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_SortChildren(const std::wstring& KeyAttr, bool Descending) = 0;
  virtual TxStatus raw_GetAttributeSet(const std::wstring& Name, const std::wstring& Names, uint64_t Default,
                                       uint64_t* Result) = 0;
  virtual TxStatus raw_SetAttributeSet(const std::wstring& Name, const std::wstring& Names, uint64_t Value) = 0;
  virtual TxStatus raw_GetAttributeIndex(const std::wstring& Name, const std::wstring& Names, int32_t Default,
                                         int32_t* Result) = 0;
  virtual TxStatus raw_SetAttributeIndex(const std::wstring& Name, const std::wstring& Names, int32_t Index) = 0;
  virtual TxStatus raw_AddChild(IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_AddChildNamed(const std::wstring& Name, IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_Assign(IXMLNodeWrap* Source, bool Deep) = 0;
  virtual TxStatus raw_MergeFile(const std::wstring& FileName, const std::wstring& KeyAttr) = 0;
  virtual TxStatus raw_SaveToFile(const std::wstring& FileName) = 0;

  // Names from the document root down to this node, joined by '\'.
  std::wstring GetPath()
  {
    return TxCall<std::wstring>([&](auto* r) { return raw_GetPath(r); });
  }
  // Child Index; an index at or beyond the count yields an interface for no node, whose
  // operations fail; a negative index fails.
  TxPtr<IXMLNodeWrap> GetChild(int32_t Index)
  {
    return TxCallIntf<IXMLNodeWrap>([&](auto* r) { return raw_GetChild(Index, r); });
  }
  // Walks or creates the '\'-separated path; a path without words yields an interface for no node.
  TxPtr<IXMLNodeWrap> ForcePath(const std::wstring& Path)
  {
    return TxCallIntf<IXMLNodeWrap>([&](auto* r) { return raw_ForcePath(Path, r); });
  }
  std::wstring GetName()
  {
    return TxCall<std::wstring>([&](auto* r) { return raw_GetName(r); });
  }
  void SetName(const std::wstring& Name) { TxCheck(raw_SetName(Name)); }
  // The attribute's value, empty when missing.
  std::wstring GetAttribute(const std::wstring& Name)
  {
    return TxCall<std::wstring>([&](auto* r) { return raw_GetAttribute(Name, r); });
  }
  // Sets the attribute; an empty Value removes it.
  void SetAttribute(const std::wstring& Name, const std::wstring& Value) { TxCheck(raw_SetAttribute(Name, Value)); }
  bool GetAttributeBool(const std::wstring& Name)
  {
    return TxCall<bool>([&](auto* r) { return raw_GetAttributeBool(Name, r); });
  }
  void SetAttributeBool(const std::wstring& Name, bool Value) { TxCheck(raw_SetAttributeBool(Name, Value)); }
  int32_t GetAttributeInt(const std::wstring& Name)
  {
    return TxCall<int32_t>([&](auto* r) { return raw_GetAttributeInt(Name, r); });
  }
  void SetAttributeInt(const std::wstring& Name, int32_t Value) { TxCheck(raw_SetAttributeInt(Name, Value)); }
  std::wstring GetText()
  {
    return TxCall<std::wstring>([&](auto* r) { return raw_GetText(r); });
  }
  void SetText(const std::wstring& Text) { TxCheck(raw_SetText(Text)); }
  // The node's attribute list; the same object on every request.
  TxPtr<IAttributeList> GetAttributes()
  {
    return TxCallIntf<IAttributeList>([&](auto* r) { return raw_GetAttributes(r); });
  }
  // The parent, or null for a node without one.
  TxPtr<IXMLNodeWrap> GetParent()
  {
    return TxCallIntf<IXMLNodeWrap>([&](auto* r) { return raw_GetParent(r); });
  }
  // Moves the node to the end of Parent's children; fails for null or a node of its own subtree.
  void SetParent(IXMLNodeWrap* Parent) { TxCheck(raw_SetParent(Parent)); }
  double GetAttributeDateTime(const std::wstring& Name)
  {
    return TxCall<double>([&](auto* r) { return raw_GetAttributeDateTime(Name, r); });
  }
  void SetAttributeDateTime(const std::wstring& Name, double Value) { TxCheck(raw_SetAttributeDateTime(Name, Value)); }
  int32_t GetChildCount()
  {
    return TxCall<int32_t>([&](auto* r) { return raw_GetChildCount(r); });
  }
  // Destroys all children.
  void Clear() { TxCheck(raw_Clear()); }
  TxPtr<IXMLNodeWrap> InsertChild(int32_t Index)
  {
    return TxCallIntf<IXMLNodeWrap>([&](auto* r) { return raw_InsertChild(Index, r); });
  }
  void DeleteChild(int32_t Index) { TxCheck(raw_DeleteChild(Index)); }
  void DeleteChildNamed(const std::wstring& Name) { TxCheck(raw_DeleteChildNamed(Name)); }
  // Unlinks and destroys the node; fails for a node without a parent.
  void Delete() { TxCheck(raw_Delete()); }
  // Swaps the node with its sibling Other; fails when Other is no sibling.
  void Exchange(IXMLNodeWrap* Other) { TxCheck(raw_Exchange(Other)); }
  TxPtr<IXMLNodeWrap> FindChild(const std::wstring& Name)
  {
    return TxCallIntf<IXMLNodeWrap>([&](auto* r) { return raw_FindChild(Name, r); });
  }
  TxPtr<IXMLNodeWrap> FindNextChild(const std::wstring& Name, int32_t& Index)
  {
    return TxCallIntf<IXMLNodeWrap>([&](auto* r) { return raw_FindNextChild(Name, &Index, r); });
  }
  TxPtr<IXMLNodeWrap> FindOrAddChild(const std::wstring& ElementName, const std::wstring& AttrName,
                                     const std::wstring& AttrValue)
  {
    return TxCallIntf<IXMLNodeWrap>([&](auto* r) { return raw_FindOrAddChild(ElementName, AttrName, AttrValue, r); });
  }
  TxPtr<IXMLNodeWrap> FindChildByAttribute(const std::wstring& ElementName, const std::wstring& AttrName,
                                           const std::wstring& AttrValue)
  {
    return TxCallIntf<IXMLNodeWrap>(
        [&](auto* r) { return raw_FindChildByAttribute(ElementName, AttrName, AttrValue, r); });
  }
  TxPtr<IXMLNodeWrap> FindDeep(const std::wstring& ElementName, const std::wstring& AttrName,
                               const std::wstring& AttrValue)
  {
    return TxCallIntf<IXMLNodeWrap>([&](auto* r) { return raw_FindDeep(ElementName, AttrName, AttrValue, r); });
  }
  void SortChildren(const std::wstring& KeyAttr, bool Descending) { TxCheck(raw_SortChildren(KeyAttr, Descending)); }
  uint64_t GetAttributeSet(const std::wstring& Name, const std::wstring& Names, uint64_t Default)
  {
    return TxCall<uint64_t>([&](auto* r) { return raw_GetAttributeSet(Name, Names, Default, r); });
  }
  void SetAttributeSet(const std::wstring& Name, const std::wstring& Names, uint64_t Value)
  {
    TxCheck(raw_SetAttributeSet(Name, Names, Value));
  }
  int32_t GetAttributeIndex(const std::wstring& Name, const std::wstring& Names, int32_t Default)
  {
    return TxCall<int32_t>([&](auto* r) { return raw_GetAttributeIndex(Name, Names, Default, r); });
  }
  void SetAttributeIndex(const std::wstring& Name, const std::wstring& Names, int32_t Index)
  {
    TxCheck(raw_SetAttributeIndex(Name, Names, Index));
  }
  TxPtr<IXMLNodeWrap> AddChild()
  {
    return TxCallIntf<IXMLNodeWrap>([&](auto* r) { return raw_AddChild(r); });
  }
  TxPtr<IXMLNodeWrap> AddChildNamed(const std::wstring& Name)
  {
    return TxCallIntf<IXMLNodeWrap>([&](auto* r) { return raw_AddChildNamed(Name, r); });
  }
  void Assign(IXMLNodeWrap* Source, bool Deep) { TxCheck(raw_Assign(Source, Deep)); }
  // Merges the document of FileName into this node; fails when the file exists but cannot be read.
  void MergeFile(const std::wstring& FileName, const std::wstring& KeyAttr)
  {
    TxCheck(raw_MergeFile(FileName, KeyAttr));
  }
  // Writes the node's children as a document; fails when the file cannot be written.
  void SaveToFile(const std::wstring& FileName) { TxCheck(raw_SaveToFile(FileName)); }

 protected:
  ~IXMLNodeWrap() = default;
};

class IXMLNodeHandle : public virtual IInterface {
 public:
  static constexpr TGUID IID = {0x6B1D2A42, 0x3C55, 0x4E0B, {0x9A, 0x61, 0x2F, 0x47, 0x10, 0xC3, 0x8E, 0x03}};
  virtual TxStatus raw_GetNode(TxmlNode** Result) = 0;
  virtual TxStatus raw_SetNode(IInterface* Other) = 0;

  // The node this object stands for; fails when it does not exist.
  TxmlNode* GetNode()
  {
    return TxCall<TxmlNode*>([&](auto* r) { return raw_GetNode(r); });
  }
  // Makes this object stand for Other's node; Other must implement IXMLNodeHandle.
  void SetNode(IInterface* Other) { TxCheck(raw_SetNode(Other)); }

 protected:
  ~IXMLNodeHandle() = default;
};

class IXMLIni : public virtual IInterface {
 public:
  static constexpr TGUID IID = {0x6B1D2A43, 0x3C55, 0x4E0B, {0x9A, 0x61, 0x2F, 0x47, 0x10, 0xC3, 0x8E, 0x04}};
  virtual TxStatus raw_SetFileName(const std::wstring& FileName) = 0;
  virtual TxStatus raw_GetFileName(std::wstring* Result) = 0;
  virtual TxStatus raw_GetReadOnly(bool* Result) = 0;
  virtual TxStatus raw_SetCurrentKey(IXMLNodeWrap* Key) = 0;
  virtual TxStatus raw_GetCurrentKey(IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_GetKey(IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_GetRoot(IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_SetRoot(IXMLNodeWrap* Root) = 0;
  virtual TxStatus raw_SetReadOnly(bool Value) = 0;
  virtual TxStatus raw_GetCurrentNode(TxmlNode** Result) = 0;
  virtual TxStatus raw_SetCurrentNode(TxmlNode* Node) = 0;
  virtual TxStatus raw_ClearKey() = 0;
  virtual TxStatus raw_DeleteKey() = 0;
  virtual TxStatus raw_GetValueCount(int32_t* Result) = 0;
  virtual TxStatus raw_Save(bool* Result) = 0;
  virtual TxStatus raw_UpdateFile() = 0;
  virtual TxStatus raw_Validate(bool* Result) = 0;
  virtual TxStatus raw_AddValueLine(const std::wstring& Text) = 0;
  virtual TxStatus raw_Refresh() = 0;
  virtual TxStatus raw_SelectKey(const std::wstring& Path, bool* Result) = 0;
  virtual TxStatus raw_OpenKey(const std::wstring& Path, bool CanCreate, int32_t Index, bool* Result) = 0;
  virtual TxStatus raw_OpenKeyByValues(const std::wstring& Path, const std::wstring& Values, bool CanCreate,
                                       bool* Result) = 0;
  virtual TxStatus raw_RenewKey(const std::wstring& Path, const std::wstring& NewPath, IXMLNodeWrap** Result) = 0;
  virtual TxStatus raw_WriteString(const std::wstring& Name, const std::wstring& Value) = 0;
  virtual TxStatus raw_ReadString(const std::wstring& Name, const std::wstring& Default, std::wstring* Result) = 0;
  virtual TxStatus raw_WriteInteger(const std::wstring& Name, int32_t Value) = 0;
  virtual TxStatus raw_ReadInteger(const std::wstring& Name, int32_t Default, int32_t* Result) = 0;
  virtual TxStatus raw_WriteBool(const std::wstring& Name, bool Value) = 0;
  virtual TxStatus raw_ReadBool(const std::wstring& Name, bool Default, bool* Result) = 0;
  virtual TxStatus raw_ReadRect(const std::wstring& Name, const TxRect& Default, TxRect* Result) = 0;
  virtual TxStatus raw_WriteRect(const std::wstring& Name, const TxRect& Value) = 0;
  virtual TxStatus raw_ReadPoint(const std::wstring& Name, const TxPoint& Default, TxPoint* Result) = 0;
  virtual TxStatus raw_WritePoint(const std::wstring& Name, const TxPoint& Value) = 0;
  virtual TxStatus raw_WriteStrings(const std::wstring& Name, const std::wstring& Text, int32_t Limit) = 0;
  virtual TxStatus raw_ReadStrings(const std::wstring& Name, std::wstring* Result) = 0;
  virtual TxStatus raw_ReadIndex(const std::wstring& Name, const std::wstring& Names, int32_t Default,
                                 int32_t* Result) = 0;
  virtual TxStatus raw_WriteIndex(const std::wstring& Name, const std::wstring& Names, int32_t Index) = 0;
  virtual TxStatus raw_SortKey(const std::wstring& KeyAttr) = 0;

  // Saves to the current file (unless it is the first name), then reads FileName when it differs.
  void SetFileName(const std::wstring& FileName) { TxCheck(raw_SetFileName(FileName)); }
  std::wstring GetFileName()
  {
    return TxCall<std::wstring>([&](auto* r) { return raw_GetFileName(r); });
  }
  bool GetReadOnly()
  {
    return TxCall<bool>([&](auto* r) { return raw_GetReadOnly(r); });
  }
  // Opens the key Key stands for; null closes the key.
  void SetCurrentKey(IXMLNodeWrap* Key) { TxCheck(raw_SetCurrentKey(Key)); }
  // The open key, or null.
  TxPtr<IXMLNodeWrap> GetCurrentKey()
  {
    return TxCallIntf<IXMLNodeWrap>([&](auto* r) { return raw_GetCurrentKey(r); });
  }
  TxPtr<IXMLNodeWrap> GetKey()
  {
    return TxCallIntf<IXMLNodeWrap>([&](auto* r) { return raw_GetKey(r); });
  }
  // The top of the key tree, or null when the store has none.
  TxPtr<IXMLNodeWrap> GetRoot()
  {
    return TxCallIntf<IXMLNodeWrap>([&](auto* r) { return raw_GetRoot(r); });
  }
  // Makes Root's node the top of the key tree (the store never owns it); null leaves none.
  void SetRoot(IXMLNodeWrap* Root) { TxCheck(raw_SetRoot(Root)); }
  void SetReadOnly(bool Value) { TxCheck(raw_SetReadOnly(Value)); }
  TxmlNode* GetCurrentNode()
  {
    return TxCall<TxmlNode*>([&](auto* r) { return raw_GetCurrentNode(r); });
  }
  void SetCurrentNode(TxmlNode* Node) { TxCheck(raw_SetCurrentNode(Node)); }
  // Removes the open key's values and subkeys; fails without a key.
  void ClearKey() { TxCheck(raw_ClearKey()); }
  // Removes the open key with its subkeys; no key is open afterwards. Fails without a key.
  void DeleteKey() { TxCheck(raw_DeleteKey()); }
  int32_t GetValueCount()
  {
    return TxCall<int32_t>([&](auto* r) { return raw_GetValueCount(r); });
  }
  // Writes the document safely (a temporary file renamed over the old one); false when
  // read-only or when the folder or file cannot be written.
  bool Save()
  {
    return TxCall<bool>([&](auto* r) { return raw_Save(r); });
  }
  void UpdateFile() { TxCheck(raw_UpdateFile()); }
  bool Validate()
  {
    return TxCall<bool>([&](auto* r) { return raw_Validate(r); });
  }
  // Appends Text (name=value) to the open key's values as it stands; fails without a key or
  // for a name that cannot be read back.
  void AddValueLine(const std::wstring& Text) { TxCheck(raw_AddValueLine(Text)); }
  // Reads the file again and discards it; fails when the file cannot be read.
  void Refresh() { TxCheck(raw_Refresh()); }
  // Opens the '\'-separated path without creating; false at the first missing key.
  bool SelectKey(const std::wstring& Path)
  {
    return TxCall<bool>([&](auto* r) { return raw_SelectKey(Path, r); });
  }
  // Opens (or creates) the key of Path; its last word is the first of that name after
  // position Index. False, with no key open, for a missing key or a relative path without a key.
  bool OpenKey(const std::wstring& Path, bool CanCreate, int32_t Index)
  {
    return TxCall<bool>([&](auto* r) { return raw_OpenKey(Path, CanCreate, Index, r); });
  }
  // Opens the key of Path whose values match Values (name=value lines), or creates it with them.
  bool OpenKeyByValues(const std::wstring& Path, const std::wstring& Values, bool CanCreate)
  {
    return TxCall<bool>([&](auto* r) { return raw_OpenKeyByValues(Path, Values, CanCreate, r); });
  }
  // Replaces the key of Path by an emptied key of NewPath that takes its name and place.
  TxPtr<IXMLNodeWrap> RenewKey(const std::wstring& Path, const std::wstring& NewPath)
  {
    return TxCallIntf<IXMLNodeWrap>([&](auto* r) { return raw_RenewKey(Path, NewPath, r); });
  }
  // Value operations: they fail without an open key (or with the root open) and, when writing,
  // for a name that cannot be read back.
  void WriteString(const std::wstring& Name, const std::wstring& Value) { TxCheck(raw_WriteString(Name, Value)); }
  std::wstring ReadString(const std::wstring& Name, const std::wstring& Default)
  {
    return TxCall<std::wstring>([&](auto* r) { return raw_ReadString(Name, Default, r); });
  }
  void WriteInteger(const std::wstring& Name, int32_t Value) { TxCheck(raw_WriteInteger(Name, Value)); }
  int32_t ReadInteger(const std::wstring& Name, int32_t Default)
  {
    return TxCall<int32_t>([&](auto* r) { return raw_ReadInteger(Name, Default, r); });
  }
  void WriteBool(const std::wstring& Name, bool Value) { TxCheck(raw_WriteBool(Name, Value)); }
  bool ReadBool(const std::wstring& Name, bool Default)
  {
    return TxCall<bool>([&](auto* r) { return raw_ReadBool(Name, Default, r); });
  }
  TxRect ReadRect(const std::wstring& Name, const TxRect& Default)
  {
    return TxCall<TxRect>([&](auto* r) { return raw_ReadRect(Name, Default, r); });
  }
  void WriteRect(const std::wstring& Name, const TxRect& Value) { TxCheck(raw_WriteRect(Name, Value)); }
  TxPoint ReadPoint(const std::wstring& Name, const TxPoint& Default)
  {
    return TxCall<TxPoint>([&](auto* r) { return raw_ReadPoint(Name, Default, r); });
  }
  void WritePoint(const std::wstring& Name, const TxPoint& Value) { TxCheck(raw_WritePoint(Name, Value)); }
  // Stores the lines of Text (only the first Limit + 1 when Limit > 0) as "Item" children of
  // the subkey Name; with the root open they go to a top-level key.
  void WriteStrings(const std::wstring& Name, const std::wstring& Text, int32_t Limit)
  {
    TxCheck(raw_WriteStrings(Name, Text, Limit));
  }
  // The lines of the subkey Name joined by CR LF, trimmed; empty when it is missing.
  std::wstring ReadStrings(const std::wstring& Name)
  {
    return TxCall<std::wstring>([&](auto* r) { return raw_ReadStrings(Name, r); });
  }
  int32_t ReadIndex(const std::wstring& Name, const std::wstring& Names, int32_t Default)
  {
    return TxCall<int32_t>([&](auto* r) { return raw_ReadIndex(Name, Names, Default, r); });
  }
  void WriteIndex(const std::wstring& Name, const std::wstring& Names, int32_t Index)
  {
    TxCheck(raw_WriteIndex(Name, Names, Index));
  }
  // Orders the open key's subkeys by the value KeyAttr, ascending.
  void SortKey(const std::wstring& KeyAttr) { TxCheck(raw_SortKey(KeyAttr)); }

 protected:
  ~IXMLIni() = default;
};
