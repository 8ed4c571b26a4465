// TxmlNode: the document tree, its ownership rules and the attribute list.
#include "xmlNode.h"

#include <algorithm>

#include "xmlText.h"

using xmltext::SameText;

EListError::EListError(long index) : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")") {}

// ---- TxmlAttributes

const std::string& TxmlAttributes::Line(int index) const
{
  if (index < 0 || index >= Count()) throw EListError(index);
  return m_lines[index];
}

std::string TxmlAttributes::Name(int index) const
{
  const std::string& line = Line(index);
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

int TxmlAttributes::IndexOfName(std::string_view name) const
{
  for (size_t i = 0; i < m_lines.size(); ++i) {
    const size_t eq = m_lines[i].find('=');
    if (eq != std::string::npos && SameText(std::string_view(m_lines[i]).substr(0, eq), name)) return int(i);
  }
  return -1;
}

std::string TxmlAttributes::Value(std::string_view name) const
{
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : m_lines[i].substr(m_lines[i].find('=') + 1);
}

void TxmlAttributes::SetValue(std::string_view name, std::string_view value)
{
  const int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) m_lines.erase(m_lines.begin() + i);
    return;
  }
  std::string line;
  line.reserve(name.size() + 1 + value.size());
  line.append(name).append("=").append(value);
  if (i >= 0)
    m_lines[i] = std::move(line);
  else
    m_lines.push_back(std::move(line));
}

std::string TxmlAttributes::Text() const
{
  std::string out;
  for (const std::string& line : m_lines) out.append(line).append("\r\n");
  return out;
}

void TxmlAttributes::SetText(std::string_view text)
{
  m_lines = xmltext::SplitLines(text);
}

// ---- TxmlNode

TxmlNode::TxmlNode(TxmlNode* parent)
{
  if (parent) {
    parent->m_children.push_back(this);
    m_parent = parent;
  }
}

TxmlNode::~TxmlNode()
{
  if (m_handle) *m_handle = nullptr;
  // Unlinking first means the parent no longer holds a pointer to this node once it is gone.
  Unlink();
  // Each node that DestroyDetached deletes already has a null parent and an empty child list, so
  // its own destructor unlinks nothing and recurses nowhere.
  DestroyDetached(std::move(m_children));
}

// Destroys nodes and their subtrees with an explicit stack, so that depth costs no call stack.
void TxmlNode::DestroyDetached(std::vector<TxmlNode*>&& nodes)
{
  std::vector<TxmlNode*> work(std::move(nodes));
  // Reversing the list, and pushing children in reverse below, makes the pops run in document
  // order: a node first, then its first child's subtree.
  std::reverse(work.begin(), work.end());
  while (!work.empty()) {
    TxmlNode* n = work.back();
    work.pop_back();
    // Clearing the parent and the child list here turns the deleted node's destructor into a no-op
    // for the tree.
    n->m_parent = nullptr;
    for (auto it = n->m_children.rbegin(); it != n->m_children.rend(); ++it) work.push_back(*it);
    n->m_children.clear();
    delete n;
  }
}

void TxmlNode::Unlink()
{
  if (!m_parent) return;
  auto& siblings = m_parent->m_children;
  // Removes only this node's entry; from here the caller owns the node.
  siblings.erase(std::find(siblings.begin(), siblings.end(), this));
  m_parent = nullptr;
}

TxmlNode* TxmlNode::Child(int index) const
{
  if (index < 0) throw EListError(index);
  // Unlike DeleteChild, an index at or past the count gives null rather than an exception.
  return index < ChildCount() ? m_children[index] : nullptr;
}

int TxmlNode::IndexOf(const TxmlNode* child) const
{
  auto it = std::find(m_children.begin(), m_children.end(), child);
  return it == m_children.end() ? -1 : int(it - m_children.begin());
}

void TxmlNode::ClearChildren()
{
  std::vector<TxmlNode*> children;
  // Swapping empties m_children before any child is destroyed, so this node never lists a deleted
  // child.
  children.swap(m_children);
  DestroyDetached(std::move(children));
}

TxmlNode* TxmlNode::FindChild(std::string_view name)
{
  if (name.empty()) return this;
  int index = -1;
  return FindNextChild(name, index);
}

TxmlNode* TxmlNode::FindNextChild(std::string_view name, int& index)
{
  // Any negative index starts at 0; with index 2 the search starts at 3. Feeding the returned
  // index back in visits every child of that name in turn.
  for (int i = std::max(index + 1, 0); i < ChildCount(); ++i) {
    if (SameText(m_children[i]->Name, name)) {
      index = i;
      return m_children[i];
    }
  }
  return nullptr;
}

TxmlNode* TxmlNode::AddChild()
{
  return new TxmlNode(this);
}

TxmlNode* TxmlNode::AddChildNamed(std::string_view name)
{
  TxmlNode* n = AddChild();
  n->Name = name;
  return n;
}

TxmlNode* TxmlNode::InsertChild(int index)
{
  if (index < 0 || index > ChildCount()) throw EListError(index);
  // The node is created without a parent, because the constructor would append it; it is inserted
  // at index instead.
  auto* n = new TxmlNode();
  m_children.insert(m_children.begin() + index, n);
  n->m_parent = this;
  return n;
}

void TxmlNode::DeleteChild(int index)
{
  if (index < 0 || index >= ChildCount()) throw EListError(index);
  TxmlNode* n = m_children[index];
  m_children.erase(m_children.begin() + index);
  DestroyDetached({n});
}

void TxmlNode::DeleteChildNamed(std::string_view name)
{
  int index = -1;
  if (FindNextChild(name, index)) DeleteChild(index);
}

void TxmlNode::RemoveChild(TxmlNode* child)
{
  const int index = IndexOf(child);
  if (index >= 0) DeleteChild(index);
}

void TxmlNode::Delete()
{
  Unlink();
  delete this;
}

bool TxmlNode::IsInSubtreeOf(const TxmlNode* ancestor) const
{
  // Starts at this node itself, so a node counts as lying in its own subtree; the cost grows with
  // the depth.
  for (const TxmlNode* n = this; n; n = n->m_parent)
    if (n == ancestor) return true;
  return false;
}

void TxmlNode::Reparent(TxmlNode* newParent)
{
  if (newParent == m_parent) return;
  // Moving a node under its own grandchild would make it its own ancestor and cut the subtree off
  // from the root.
  if (newParent && newParent->IsInSubtreeOf(this)) throw EXmlError("Cannot move a node into its own subtree");
  ReparentUnchecked(newParent);
}

void TxmlNode::ReparentUnchecked(TxmlNode* newParent)
{
  if (newParent == m_parent) return;
  // With a null newParent this only detaches the node, which the caller then owns.
  Unlink();
  if (newParent) {
    newParent->m_children.push_back(this);
    m_parent = newParent;
  }
}

const std::shared_ptr<TxmlNode*>& TxmlNode::Handle()
{
  // The cell is created once, on first request. Every TxmlNodeRef shares it, and the destructor
  // writes null into it.
  if (!m_handle) m_handle = std::make_shared<TxmlNode*>(this);
  return m_handle;
}
