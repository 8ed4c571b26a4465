// TxmlNode: one element or comment of an XML document, owning its children, with its ordered
// name=value attribute list; plus a reference that notices when its node is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// An index outside a list ("List index out of bounds (5)").
class EListError : public std::out_of_range {
 public:
  explicit EListError(long index);
};

// A file that cannot be opened, read or written; the message names the file and the reason.
class EFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A node operation that would break the tree (a cycle, a missing node, an owned root).
class EXmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The attribute list: entries "name=value" in order. Names compare case-insensitively over
// ASCII letters; an entry without '=' has an empty name and is never found by name.
class TxmlAttributes {
 public:
  int Count() const { return int(m_lines.size()); }
  // Entry index as stored; throws EListError outside 0..Count-1.
  const std::string& Line(int index) const;
  // The part of entry index before its first '=', empty without '='; throws EListError.
  std::string Name(int index) const;
  // Position of the first entry named name, or -1.
  int IndexOfName(std::string_view name) const;
  // The part after the first '=' of the first entry named name; empty when there is none.
  std::string Value(std::string_view name) const;
  // Replaces the first entry named name in place or appends one; an empty value removes it.
  void SetValue(std::string_view name, std::string_view value);
  // Every entry followed by CR LF.
  std::string Text() const;
  // Replaces the list by the lines of text, split at CR, LF or CR LF.
  void SetText(std::string_view text);
  // Appends one raw entry.
  void Add(std::string line) { m_lines.push_back(std::move(line)); }
  void Clear() { m_lines.clear(); }
  const std::vector<std::string>& Lines() const { return m_lines; }

 private:
  std::vector<std::string> m_lines;
};

class TxmlNode {
 public:
  std::string Text;  // character content, entities decoded; a comment's text as it stood
  std::string Name;  // element name; empty for comments
  bool IsComment = false;
  TxmlAttributes Attributes;

  // A node with empty name and text, appended to parent's children when parent is given.
  explicit TxmlNode(TxmlNode* parent = nullptr);
  // Destroys the whole subtree without recursion; a node still linked is unlinked first.
  virtual ~TxmlNode();
  TxmlNode(const TxmlNode&) = delete;
  TxmlNode& operator=(const TxmlNode&) = delete;

  TxmlNode* Parent() const { return m_parent; }
  const std::vector<TxmlNode*>& Children() const { return m_children; }
  int ChildCount() const { return int(m_children.size()); }
  // Child index, or null at or beyond the count; throws EListError for a negative index.
  TxmlNode* Child(int index) const;
  // Position of child in the children, or -1.
  int IndexOf(const TxmlNode* child) const;

  // Destroys all children.
  void ClearChildren();
  // The node itself for an empty name, else the first child of that name (ASCII case-insensitive), or null.
  TxmlNode* FindChild(std::string_view name);
  // The first child of that name after position index (index -1 or below: from the start);
  // sets index to its position. Null, index unchanged, when there is none.
  TxmlNode* FindNextChild(std::string_view name, int& index);
  TxmlNode* AddChild();
  TxmlNode* AddChildNamed(std::string_view name);
  // A new unnamed child at position index (0..ChildCount); throws EListError otherwise.
  TxmlNode* InsertChild(int index);
  // Destroys child index; throws EListError outside the list.
  void DeleteChild(int index);
  // Destroys the first child of that name, if any.
  void DeleteChildNamed(std::string_view name);
  // Destroys child when it is one of the children; otherwise nothing.
  void RemoveChild(TxmlNode* child);
  // Unlinks the node from its parent and destroys it. The node must have been allocated with new.
  void Delete();
  // Moves the node to the end of newParent's children (nothing when it is the parent already).
  // Null detaches it and the caller owns it. Throws EXmlError when newParent lies in the node's subtree.
  void Reparent(TxmlNode* newParent);
  // The same without the cycle check, for callers that know the trees are apart.
  void ReparentUnchecked(TxmlNode* newParent);
  // The attribute lookup and assignment of the attribute list.
  std::string GetAttribute(std::string_view name) const { return Attributes.Value(name); }
  void SetAttribute(std::string_view name, std::string_view value) { Attributes.SetValue(name, value); }
  // True when ancestor is this node or one of its ancestors.
  bool IsInSubtreeOf(const TxmlNode* ancestor) const;

  // Node operations (xmlNodeOps.cpp).

  // Names from the document root down to this node, joined by '\' ("Root\Desktop").
  std::string GetPath() const;
  // Walks the '\'-separated words from here, creating missing children; null without words.
  TxmlNode* ForcePath(std::string_view path);
  // True for "1" or "True" (case-insensitive); written as "True" or "False".
  bool GetAttributeBool(std::string_view name) const;
  void SetAttributeBool(std::string_view name, bool value);
  // Decimal or hexadecimal ($, x, 0x) 32-bit integer, 0 when not a number; written in decimal.
  int32_t GetAttributeInt(std::string_view name) const;
  void SetAttributeInt(std::string_view name, int32_t value);
  // Days since 30 December 1899, the fraction the time of day; stored as "mmddyy hh:nn:ss",
  // "mmddyy" or "hh:nn:ss". A malformed date reads as today, a malformed time as midnight.
  double GetAttributeDateTime(std::string_view name) const;
  void SetAttributeDateTime(std::string_view name, double value);
  // A set of up to 64 names of the ','/';' list names, stored as "[a,b]".
  uint64_t GetAttributeSet(std::string_view name, std::string_view names, uint64_t def) const;
  void SetAttributeSet(std::string_view name, std::string_view names, uint64_t value);
  // The position of the value in the names list, def when absent; written as the name at index.
  int GetAttributeIndex(std::string_view name, std::string_view names, int def) const;
  void SetAttributeIndex(std::string_view name, std::string_view names, int index);

  // First child named elementName (any for an empty one) whose attribute attrName equals
  // attrValue, ignoring '&' and ASCII case; null when none.
  TxmlNode* FindChildByAttribute(std::string_view elementName, std::string_view attrName, std::string_view attrValue);
  // First child named elementName that matches every name=value line of lines.
  TxmlNode* FindChildByAttributes(std::string_view elementName, std::string_view lines);
  // FindChildByAttribute level by level through the whole subtree, without recursion.
  TxmlNode* FindDeep(std::string_view elementName, std::string_view attrName, std::string_view attrValue);
  // FindChildByAttribute, or a new child named elementName (without the attribute).
  TxmlNode* FindOrAddChild(std::string_view elementName, std::string_view attrName, std::string_view attrValue);

  // Moves source's children that have no matching child here into this node, merging matching
  // pairs level by level; throws EXmlError when source is an ancestor of this node.
  void Merge(TxmlNode* source, std::string_view keyAttr);
  // Merge of the document read from fileName (nothing for a missing file); throws on a read error.
  void MergeFile(const std::string& fileName, std::string_view keyAttr);
  // Copies source (deep) or its children (not deep) onto matching children here.
  void Assign(const TxmlNode* source, bool deep);
  // Orders the children by name (empty keyAttr) or by attribute keyAttr as a number, then as text.
  void SortChildren(std::string_view keyAttr, bool descending);
  // Swaps this node and its sibling other; throws EListError when other is not a sibling.
  void Exchange(TxmlNode* other);

  // The cell through which TxmlNodeRef sees this node; it is cleared when the node dies.
  const std::shared_ptr<TxmlNode*>& Handle();

 private:
  void Unlink();
  static void DestroyDetached(std::vector<TxmlNode*>&& nodes);

  TxmlNode* m_parent = nullptr;
  std::vector<TxmlNode*> m_children;
  std::shared_ptr<TxmlNode*> m_handle;
};

// Visits node's descendants in document order without recursion: enter(child, level) for each
// (level 1 for node's own children); when it returns true, the child's children follow and then
// leave(child, level).
template <class Enter, class Leave>
void WalkChildren(const TxmlNode& node, Enter&& enter, Leave&& leave)
{
  struct Frame {
    const TxmlNode* node;
    size_t next;
  };
  std::vector<Frame> stack{{&node, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.node->Children().size()) {
      const TxmlNode* c = f.node->Children()[f.next++];
      if (enter(*c, int(stack.size()))) stack.push_back({c, 0});
    } else {
      if (stack.size() > 1) leave(*f.node, int(stack.size()) - 1);
      stack.pop_back();
    }
  }
}

// A non-owning reference to a node that reads as null once the node has been destroyed.
class TxmlNodeRef {
 public:
  TxmlNodeRef() = default;
  explicit TxmlNodeRef(TxmlNode* node)
  {
    if (node) m_cell = node->Handle();
  }
  TxmlNode* get() const { return m_cell ? *m_cell : nullptr; }
  explicit operator bool() const { return get() != nullptr; }

 private:
  std::shared_ptr<TxmlNode*> m_cell;
};
