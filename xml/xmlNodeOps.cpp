// Node operations: paths, typed attributes, lookups by attribute, merging, copying, sorting
// and exchanging. Whole-subtree operations use explicit stacks, never recursion.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "xmlNode.h"
#include "xmlParser.h"
#include "xmlText.h"

using namespace xmltext;

// ---- Paths

std::string TxmlNode::GetPath() const
{
  std::vector<const TxmlNode*> chain;
  for (const TxmlNode* n = this; n; n = n->m_parent) chain.push_back(n);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty() || it != chain.rbegin()) path += '\\';
    path += (*it)->Name;
  }
  return path;
}

TxmlNode* TxmlNode::ForcePath(std::string_view path)
{
  TxmlNode* n = nullptr;
  TxmlNode* at = this;
  for (const std::string& word : SplitWords(path, "\\")) {
    n = at->FindChild(word);
    if (!n) n = at->AddChildNamed(word);
    at = n;
  }
  return n;
}

// ---- Boolean and integer attributes

bool TxmlNode::GetAttributeBool(std::string_view name) const
{
  const std::string v = GetAttribute(name);
  return v == "1" || SameText(v, "True");
}

void TxmlNode::SetAttributeBool(std::string_view name, bool value)
{
  SetAttribute(name, value ? "True" : "False");
}

int32_t TxmlNode::GetAttributeInt(std::string_view name) const
{
  return StrToIntDef(GetAttribute(name), 0);
}

void TxmlNode::SetAttributeInt(std::string_view name, int32_t value)
{
  SetAttribute(name, std::to_string(value));
}

// ---- Date and time attributes

namespace {

constexpr double kMinDateTime = -693593.0;  // 1 January 0001
constexpr double kMaxDateTime = 2958466.0;  // 1 January 10000
constexpr int64_t kMsPerDay = 86400000;

// Days from 1 January 1970 in the proleptic Gregorian calendar, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = int64_t(yoe) + era * 400 + (m <= 2);
}

// Days between 1 January 1970 and day 0 of the date-time count, 30 December 1899.
const int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);

int DaysInMonth(int64_t y, int m)
{
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// A decimal number with optional leading blanks and sign, 0 when the text is anything else.
int DecimalOrZero(std::string_view s)
{
  size_t i = 0;
  while (i < s.size() && uint8_t(s[i]) <= ' ') ++i;
  const bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i == s.size()) return 0;
  int v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9' || v > 100000000) return 0;
    v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

double Today()
{
  const time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return double(DaysFromCivil(t.tm_year + 1900, unsigned(t.tm_mon + 1), unsigned(t.tm_mday)) - kEpochOffset);
}

// "mmddyy" from its last six characters; a two-digit year 69..99 is 1969..1999, 00..68 is
// 2000..2068. Today when the pieces do not form a date.
double ReadDatePart(std::string_view s)
{
  if (s.size() > 6) s = s.substr(s.size() - 6);
  const int month = DecimalOrZero(s.substr(0, 2));
  const int day = DecimalOrZero(s.substr(std::min<size_t>(2, s.size()), 2));
  const int yy = DecimalOrZero(s.substr(std::min<size_t>(4, s.size()), 2));
  if (yy < 0 || month < 1 || month > 12) return Today();
  const int64_t year = yy >= 69 ? 1900 + yy : 2000 + yy;
  if (day < 1 || day > DaysInMonth(year, month)) return Today();
  return double(DaysFromCivil(year, unsigned(month), unsigned(day)) - kEpochOffset);
}

// "hh:nn:ss"; midnight (0) when the pieces do not form a time.
double ReadTimePart(std::string_view s)
{
  const size_t c1 = s.find(':');
  const size_t c2 = c1 == std::string_view::npos ? c1 : s.find(':', c1 + 1);
  const size_t c3 = c2 == std::string_view::npos ? c2 : s.find(':', c2 + 1);
  const int h = DecimalOrZero(s.substr(0, c1));
  const int n = c1 == std::string_view::npos ? 0 : DecimalOrZero(s.substr(c1 + 1, c2 - c1 - 1));
  const int sec = c2 == std::string_view::npos ? 0 : DecimalOrZero(s.substr(c2 + 1, c3 - c2 - 1));
  if (h < 0 || h > 23 || n < 0 || n > 59 || sec < 0 || sec > 59) return 0;
  return double(h * 3600 + n * 60 + sec) / 86400.0;
}

std::string TwoDigits(int64_t v)
{
  v = ((v % 100) + 100) % 100;
  return std::string{char('0' + v / 10), char('0' + v % 10)};
}

}  // namespace

double TxmlNode::GetAttributeDateTime(std::string_view name) const
{
  const std::string v = GetAttribute(name);
  const size_t space = v.find(' ');
  if (space != std::string::npos)
    return ReadDatePart(std::string_view(v).substr(0, space)) + ReadTimePart(std::string_view(v).substr(space + 1));
  if (v.find(':') != std::string::npos) return ReadTimePart(v);
  return ReadDatePart(v);
}

void TxmlNode::SetAttributeDateTime(std::string_view name, double value)
{
  if (!std::isfinite(value) || value <= kMinDateTime - 1 || value >= kMaxDateTime)
    throw EXmlError("Invalid date-time value");
  const double whole = std::trunc(value);
  int64_t ms = std::llround(std::fabs(value - whole) * double(kMsPerDay));
  if (ms >= kMsPerDay) ms = kMsPerDay - 1;
  int64_t y;
  unsigned m, d;
  CivilFromDays(int64_t(whole) + kEpochOffset, y, m, d);
  const std::string date = TwoDigits(m) + TwoDigits(d) + TwoDigits(y);
  // The time separator is always ':', the one the reader splits at, whatever the locale says.
  const std::string time = TwoDigits(ms / 3600000) + ":" + TwoDigits(ms / 60000 % 60) + ":" + TwoDigits(ms / 1000 % 60);
  if (whole == 0)
    SetAttribute(name, time);
  else
    SetAttribute(name, value != whole ? date + " " + time : date);
}

// ---- Set and index attributes

namespace {

int PositionInNames(std::string_view names, std::string_view word)
{
  const std::vector<std::string> entries = SplitEntries(names, ",;");
  for (size_t p = 0; p < entries.size(); ++p)
    if (SameText(entries[p], word)) return int(p);
  return -1;
}

}  // namespace

uint64_t TxmlNode::GetAttributeSet(std::string_view name, std::string_view names, uint64_t def) const
{
  std::string v = GetAttribute(name);
  if (v.empty()) return def;
  if (v.front() == '(' || v.front() == '[' || v.front() == '{') v.erase(0, 1);
  if (!v.empty() && (v.back() == ')' || v.back() == ']' || v.back() == '}')) v.pop_back();
  uint64_t set = 0;
  for (const std::string& word : SplitWords(v, " ,;")) {
    const int p = PositionInNames(names, word);
    if (p >= 0 && p < 64) set |= uint64_t(1) << p;
  }
  return set;
}

void TxmlNode::SetAttributeSet(std::string_view name, std::string_view names, uint64_t value)
{
  const std::vector<std::string> entries = SplitEntries(names, ",;");
  std::string out = "[";
  bool first = true;
  for (size_t p = 0; p < std::min<size_t>(64, entries.size()); ++p) {
    if (!(value & (uint64_t(1) << p))) continue;
    if (!first) out += ',';
    out += entries[p];
    first = false;
  }
  SetAttribute(name, out + "]");
}

int TxmlNode::GetAttributeIndex(std::string_view name, std::string_view names, int def) const
{
  const int p = PositionInNames(names, GetAttribute(name));
  return p >= 0 ? p : def;
}

void TxmlNode::SetAttributeIndex(std::string_view name, std::string_view names, int index)
{
  const std::vector<std::string> words = SplitWords(names, ",;");
  SetAttribute(name, index >= 0 && size_t(index) < words.size() ? words[index] : std::string());
}

// ---- Lookups

namespace {

// The child matches every entry of lines: its attribute of the entry's name equals the
// value of that name in lines, ignoring '&' and ASCII case.
bool MatchesLines(const TxmlNode& child, const TxmlAttributes& lines)
{
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string n = lines.Name(i);
    if (!SameTextNoAmp(child.GetAttribute(n), lines.Value(n))) return false;
  }
  return true;
}

TxmlAttributes SingleLine(std::string_view attrName, std::string_view attrValue)
{
  TxmlAttributes lines;
  lines.Add(std::string(attrName) + "=" + std::string(attrValue));
  return lines;
}

}  // namespace

TxmlNode* TxmlNode::FindChildByAttribute(std::string_view elementName, std::string_view attrName,
                                         std::string_view attrValue)
{
  for (TxmlNode* c : m_children)
    if ((elementName.empty() || SameText(c->Name, elementName)) && SameTextNoAmp(c->GetAttribute(attrName), attrValue))
      return c;
  return nullptr;
}

TxmlNode* TxmlNode::FindChildByAttributes(std::string_view elementName, std::string_view lines)
{
  TxmlAttributes wanted;
  wanted.SetText(lines);
  for (TxmlNode* c : m_children)
    if (SameText(c->Name, elementName) && MatchesLines(*c, wanted)) return c;
  return nullptr;
}

TxmlNode* TxmlNode::FindDeep(std::string_view elementName, std::string_view attrName, std::string_view attrValue)
{
  const TxmlAttributes wanted = SingleLine(attrName, attrValue);
  // Each node's children are tried as a level before the search goes down into the first of them.
  struct Frame {
    TxmlNode* node;
    size_t next;
  };
  std::vector<Frame> stack;
  auto tryLevel = [&](TxmlNode* n) -> TxmlNode* {
    for (TxmlNode* c : n->m_children)
      if ((elementName.empty() || SameText(c->Name, elementName)) && MatchesLines(*c, wanted)) return c;
    stack.push_back({n, 0});
    return nullptr;
  };
  if (TxmlNode* found = tryLevel(this)) return found;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.node->m_children.size()) {
      stack.pop_back();
      continue;
    }
    if (TxmlNode* found = tryLevel(f.node->m_children[f.next++])) return found;
  }
  return nullptr;
}

TxmlNode* TxmlNode::FindOrAddChild(std::string_view elementName, std::string_view attrName, std::string_view attrValue)
{
  TxmlNode* c = FindChildByAttribute(elementName, attrName, attrValue);
  return c ? c : AddChildNamed(elementName);
}

// ---- Merge and Assign

namespace {

// Merge's match: comments only match comments with the same text; elements match by name
// and by the key attribute, or by all attributes when there is no key.
bool MergeMatch(const TxmlNode& x, const TxmlNode& s, std::string_view keyAttr)
{
  if (x.IsComment || s.IsComment) return x.IsComment && s.IsComment && x.Text == s.Text;
  if (!SameTextNoAmp(x.Name, s.Name)) return false;
  if (!keyAttr.empty()) return SameTextNoAmp(x.GetAttribute(keyAttr), s.GetAttribute(keyAttr));
  return x.Attributes.Count() == s.Attributes.Count() && MatchesLines(x, s.Attributes);
}

std::unique_ptr<TxmlNode> Clone(const TxmlNode& source)
{
  auto copyFields = [](const TxmlNode& from, TxmlNode& to) {
    to.Name = from.Name;
    to.Text = from.Text;
    to.IsComment = from.IsComment;
    to.Attributes = from.Attributes;
  };
  auto root = std::make_unique<TxmlNode>();
  copyFields(source, *root);
  std::vector<std::pair<const TxmlNode*, TxmlNode*>> work{{&source, root.get()}};
  while (!work.empty()) {
    auto [from, to] = work.back();
    work.pop_back();
    for (const TxmlNode* c : from->Children()) {
      TxmlNode* n = to->AddChild();
      copyFields(*c, *n);
      work.emplace_back(c, n);
    }
  }
  return root;
}

// One step of Assign: the child of parent that takes source's fields (found like
// FindChildByAttribute by name and "Name", comments only among comments with the same text),
// or a new one.
TxmlNode* AssignOne(TxmlNode* parent, const TxmlNode* source)
{
  TxmlNode* target = nullptr;
  const std::string key = source->GetAttribute("Name");
  for (TxmlNode* c : parent->Children()) {
    const bool match = source->IsComment ? c->IsComment && c->Text == source->Text
                                         : !c->IsComment && (source->Name.empty() || SameText(c->Name, source->Name)) &&
                                               SameTextNoAmp(c->GetAttribute("Name"), key);
    if (match) {
      target = c;
      break;
    }
  }
  if (!target) {
    target = parent->AddChildNamed(source->Name);
    target->IsComment = source->IsComment;
  }
  target->Attributes = source->Attributes;
  target->Text = source->Text;
  return target;
}

}  // namespace

void TxmlNode::Merge(TxmlNode* source, std::string_view keyAttr)
{
  if (!source) return;
  if (source != this && IsInSubtreeOf(source)) throw EXmlError("Cannot merge a node into its own subtree");
  // Frames stand for the pending calls Merge(x, s) at s's child position i.
  struct Frame {
    TxmlNode* x;
    TxmlNode* s;
    size_t i;
  };
  // Nodes of two separate documents cannot form a cycle: then the moves skip the check, which
  // walks to the root each time and made deep merges quadratic.
  auto rootOf = [](const TxmlNode* n) {
    while (n->Parent()) n = n->Parent();
    return n;
  };
  const bool apart = rootOf(this) != rootOf(source);
  std::vector<Frame> stack{{this, source, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.i >= f.s->m_children.size()) {
      stack.pop_back();
      continue;
    }
    TxmlNode* child = f.s->m_children[f.i];
    TxmlNode* match = nullptr;
    for (TxmlNode* c : f.x->m_children)
      if (MergeMatch(*c, *child, keyAttr)) {
        match = c;
        break;
      }
    if (match) {
      ++f.i;
      stack.push_back({match, child, 0});
    } else if (apart) {
      child->ReparentUnchecked(f.x);
    } else {
      child->Reparent(f.x);
    }
  }
}

void TxmlNode::MergeFile(const std::string& fileName, std::string_view keyAttr)
{
  std::unique_ptr<TxmlNode> other = ParseFile(fileName);
  Merge(other.get(), keyAttr);
}

void TxmlNode::Assign(const TxmlNode* source, bool deep)
{
  if (!source) return;
  // A source that overlaps this subtree would grow while it is read: copy it first.
  std::unique_ptr<TxmlNode> copy;
  if (IsInSubtreeOf(source) || source->IsInSubtreeOf(this)) {
    copy = Clone(*source);
    source = copy.get();
  }
  struct Frame {
    TxmlNode* target;
    const TxmlNode* source;
    size_t next;
  };
  std::vector<Frame> stack{{deep ? AssignOne(this, source) : this, source, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.source->m_children.size()) {
      stack.pop_back();
      continue;
    }
    const TxmlNode* c = f.source->m_children[f.next++];
    stack.push_back({AssignOne(f.target, c), c, 0});
  }
}

// ---- Sorting and exchanging

void TxmlNode::SortChildren(std::string_view keyAttr, bool descending)
{
  if (keyAttr.empty()) {
    std::sort(m_children.begin(), m_children.end(),
              [](const TxmlNode* a, const TxmlNode* b) { return CompareText(a->Name, b->Name) < 0; });
    return;
  }
  struct Keyed {
    TxmlNode* node;
    int32_t number;
    std::string value, text;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(m_children.size());
  for (TxmlNode* c : m_children) {
    std::string v = c->GetAttribute(keyAttr);
    const int32_t number = LeadingInt(v);
    keyed.push_back({c, number, std::move(v), c->Attributes.Text()});
  }
  // Without the attribute on both sides the attribute lists decide; otherwise the values as
  // numbers, then as text. A missing value counts as 0 and as the empty text.
  auto less = [](const Keyed& a, const Keyed& b) {
    if (a.value.empty() && b.value.empty()) return CompareText(a.text, b.text) < 0;
    if (a.number != b.number) return a.number < b.number;
    return CompareText(a.value, b.value) < 0;
  };
  if (descending)
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) { return less(b, a); });
  else
    std::sort(keyed.begin(), keyed.end(), less);
  for (size_t i = 0; i < keyed.size(); ++i) m_children[i] = keyed[i].node;
}

void TxmlNode::Exchange(TxmlNode* other)
{
  if (!m_parent) throw EListError(-1);
  auto& list = m_parent->m_children;
  const int i = m_parent->IndexOf(this), j = m_parent->IndexOf(other);
  if (j < 0) throw EListError(j);
  std::swap(list[i], list[j]);
}
