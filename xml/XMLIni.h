// TXMLIni: a registry-like settings store on one XML file. A key is an element reached by a
// '\'-separated path of names; its values are the element's attributes.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "XMLIntf.h"
#include "xmlNode.h"

// A value operation without an open key (or with the root open).
class IniException : public std::runtime_error {
 public:
  IniException() : std::runtime_error("Open key before writing") {}
};

class TXMLIni : public TxInterfacedObject, public IXMLIni {
 public:
  // Reads FileName (a missing file is an empty document) and opens the root. Throws EXmlError
  // for an empty name and EFileError when the file exists but cannot be read.
  explicit TXMLIni(const std::wstring& FileName);
  // Destroys the document it read, without saving.
  ~TXMLIni() override;

  TxStatus raw_SetFileName(const std::wstring& FileName) override;
  TxStatus raw_GetFileName(std::wstring* Result) override;
  TxStatus raw_GetReadOnly(bool* Result) override;
  TxStatus raw_SetCurrentKey(IXMLNodeWrap* Key) override;
  TxStatus raw_GetCurrentKey(IXMLNodeWrap** Result) override;
  TxStatus raw_GetKey(IXMLNodeWrap** Result) override;
  TxStatus raw_GetRoot(IXMLNodeWrap** Result) override;
  TxStatus raw_SetRoot(IXMLNodeWrap* Root) override;
  TxStatus raw_SetReadOnly(bool Value) override;
  TxStatus raw_GetCurrentNode(TxmlNode** Result) override;
  TxStatus raw_SetCurrentNode(TxmlNode* Node) override;
  TxStatus raw_ClearKey() override;
  TxStatus raw_DeleteKey() override;
  TxStatus raw_GetValueCount(int32_t* Result) override;
  TxStatus raw_Save(bool* Result) override;
  TxStatus raw_UpdateFile() override;
  TxStatus raw_Validate(bool* Result) override;
  TxStatus raw_AddValueLine(const std::wstring& Text) override;
  TxStatus raw_Refresh() override;
  TxStatus raw_SelectKey(const std::wstring& Path, bool* Result) override;
  TxStatus raw_OpenKey(const std::wstring& Path, bool CanCreate, int32_t Index, bool* Result) override;
  TxStatus raw_OpenKeyByValues(const std::wstring& Path, const std::wstring& Values, bool CanCreate,
                               bool* Result) override;
  TxStatus raw_RenewKey(const std::wstring& Path, const std::wstring& NewPath, IXMLNodeWrap** Result) override;
  TxStatus raw_WriteString(const std::wstring& Name, const std::wstring& Value) override;
  TxStatus raw_ReadString(const std::wstring& Name, const std::wstring& Default, std::wstring* Result) override;
  TxStatus raw_WriteInteger(const std::wstring& Name, int32_t Value) override;
  TxStatus raw_ReadInteger(const std::wstring& Name, int32_t Default, int32_t* Result) override;
  TxStatus raw_WriteBool(const std::wstring& Name, bool Value) override;
  TxStatus raw_ReadBool(const std::wstring& Name, bool Default, bool* Result) override;
  TxStatus raw_ReadRect(const std::wstring& Name, const TxRect& Default, TxRect* Result) override;
  TxStatus raw_WriteRect(const std::wstring& Name, const TxRect& Value) override;
  TxStatus raw_ReadPoint(const std::wstring& Name, const TxPoint& Default, TxPoint* Result) override;
  TxStatus raw_WritePoint(const std::wstring& Name, const TxPoint& Value) override;
  TxStatus raw_WriteStrings(const std::wstring& Name, const std::wstring& Text, int32_t Limit) override;
  TxStatus raw_ReadStrings(const std::wstring& Name, std::wstring* Result) override;
  TxStatus raw_ReadIndex(const std::wstring& Name, const std::wstring& Names, int32_t Default,
                         int32_t* Result) override;
  TxStatus raw_WriteIndex(const std::wstring& Name, const std::wstring& Names, int32_t Index) override;
  TxStatus raw_SortKey(const std::wstring& KeyAttr) override;

 protected:
  void* GetInterface(const TGUID& iid) override;

 private:
  void TakeFileName(const std::wstring& FileName);
  bool SaveDocument();
  // The open key for value operations; throws IniException when none is open or it is the root.
  TxmlNode& Key() const;
  // The open key, the root allowed; throws IniException when none is open.
  TxmlNode& KeyOrRoot() const;
  // Where a path's walk starts: the open key for a path beginning with '\', else the root.
  TxmlNode* WalkStart(const std::string& path) const;
  bool OpenKeyPath(const std::string& path, bool canCreate, int index);
  std::string ReadValue(const std::wstring& Name) const;

  std::wstring m_fileName;
  TxmlNodeRef m_currentKey;
  bool m_readOnly = false;
  std::unique_ptr<TxmlNode> m_document;  // the document read from the file, always owned
  TxmlNodeRef m_root;                    // the top of the key tree; never owned
};

// A store on FileName, held by its interface; throws what the constructor throws.
TxPtr<IXMLIni> CreateXMLIni(const std::wstring& FileName);
// Refuses (EXmlError) a key name that could not be read back from the file: empty, containing
// white space, control characters, '<', '>', '/', '=', '"', '&', or beginning with '!' or '?'.
void CheckKeyName(std::string_view name);
// The same for a value name, where a leading '!' or '?' is harmless.
void CheckValueName(std::string_view name);
