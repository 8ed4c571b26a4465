// TXMLIni: keys, values, string lists and the safe save of the settings store.
#include "XMLIni.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "xmlNodeWrap.h"
#include "xmlParser.h"
#include "xmlText.h"
#include "xmlWriter.h"

using namespace xmltext;

namespace {

// The process's file-creation mask, read without changing it (umask() would race other threads).
mode_t CurrentUmask()
{
  // When the status file cannot be opened, the usual default mask 022 is assumed.
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 022;
  char line[256];
  unsigned mask = 022;
  // Each line is tried against "Umask: %o", and the first match stops the scan; a line such as
  // "Umask:\t0027" gives 027, because the space in the format also matches the tab. Without a
  // match, mask keeps 022.
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
  std::fclose(f);
  // Only the permission bits are kept, so the result can be subtracted from 0666 directly.
  return static_cast<mode_t>(mask & 0777);
}

// Writes the document to a new file in the target's folder and renames it over the target,
// so that a crash or a full disk leaves either the old file or the new one, never a torn one.
// A symbolic link keeps pointing to the file it names, which is what gets replaced.
void ReplaceFileSafely(const TxmlNode& root, const std::string& fileName)
{
  std::string target = fileName;
  struct stat st;
  // lstat does not follow links, so only a link is resolved here; when weakly_canonical fails,
  // target stays the link's own path.
  if (lstat(fileName.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(fileName, ec);
    if (!ec) target = resolved.string();
  }
  // The name needs at least one '/'; a bare name such as "app.xml" is refused, because the
  // temporary file is built from the folder part.
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos) throw EFileError("No folder in file name \"" + fileName + "\"");
  // A file directly in the root, as in "/app.xml", has slash 0 and folder "/".
  const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
  std::filesystem::create_directories(folder);

  // The temporary file sits in the target's folder, so the final rename stays on one file system;
  // for "/home/u/app.xml" and suffix 1a2b3c4d it is "/home/u/.app.xml.1a2b3c4d.tmp".
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", unsigned(random()));
    temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + "." + suffix + ".tmp";
    // Owner-only until the final permissions are set: nobody may open it in between.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // O_EXCL turns a name collision into EEXIST, which draws a new suffix, up to 100 tries; any
    // other error ends the loop at once. O_NOFOLLOW refuses a link found at the temporary name.
    if (fd < 0 && errno != EEXIST) break;
  }
  // errno still holds the failure of the last open here.
  if (fd < 0) throw EFileError("Cannot create file \"" + temp + "\". " + std::strerror(errno));
  try {
    // stat follows links, so the permissions are those of the file that will be replaced.
    if (stat(target.c_str(), &st) == 0) {
      // A file the user may not write (made read-only, say) is not replaced behind their back.
      if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        throw EFileError("Cannot write file \"" + target + "\". " + std::strerror(errno));
      // The replacement takes the old file's permission bits, set-id and sticky bits included,
      // since the file was created 0600.
      fchmod(fd, st.st_mode & 07777);
    } else {
      // A new file gets what an ordinary create would give; with umask 022 that is 0644.
      fchmod(fd, 0666 & ~CurrentUmask());
    }
    WriteDocumentToFd(root, fd, temp);
    // The data must be on disk before the rename; otherwise a crash could leave the new name on an
    // empty or partial file.
    if (fsync(fd) != 0) throw EFileError("Cannot write file \"" + temp + "\". " + std::strerror(errno));
    const int closed = close(fd);
    // fd is cleared before the result is checked, so the catch block never closes the descriptor a
    // second time.
    fd = -1;
    if (closed != 0) throw EFileError("Cannot write file \"" + temp + "\". " + std::strerror(errno));
    if (rename(temp.c_str(), target.c_str()) != 0)
      throw EFileError("Cannot replace file \"" + target + "\". " + std::strerror(errno));
  } catch (...) {
    if (fd >= 0) close(fd);
    // On any failure the temporary file is removed and the error passed on; the target itself has
    // not been touched.
    unlink(temp.c_str());
    throw;
  }
  // Syncing the folder makes the rename itself durable; its failure is ignored, because the file
  // has already been replaced.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

bool IsNameBreaker(char c)
{
  // The byte is compared unsigned, so UTF-8 bytes of 0x80 and above pass while space and control
  // characters are refused.
  return uint8_t(c) <= ' ' || c == 0x7F || c == '<' || c == '>' || c == '/' || c == '=' || c == '"' || c == '&';
}

std::string FormatRect(const TxRect& r)
{
  char text[64];
  // Four 32-bit integers need at most 11 characters each, so 64 bytes always hold the text, as in
  // "[1,2,3,4]".
  std::snprintf(text, sizeof text, "[%d,%d,%d,%d]", r.Left, r.Top, r.Right, r.Bottom);
  return text;
}

// Checks every word of a path that may be created.
void CheckPathWords(const std::string& path)
{
  for (const std::string& word : SplitWords(path, "\\")) CheckKeyName(word);
}

}  // namespace

void CheckValueName(std::string_view name)
{
  // An empty name is refused along with any name holding a breaking character.
  if (name.empty() || std::any_of(name.begin(), name.end(), IsNameBreaker))
    throw EXmlError("Invalid key or value name \"" + std::string(name) + "\"");
}

void CheckKeyName(std::string_view name)
{
  // The value rules run first, so by the next line the name is known to be non-empty and name[0]
  // exists.
  CheckValueName(name);
  // "<!x" reads back as a declaration, and a '?' anywhere ends a tag name when it is read.
  if (name[0] == '!' || name.find('?') != std::string_view::npos)
    throw EXmlError("Invalid key or value name \"" + std::string(name) + "\"");
}

TxPtr<IXMLIni> CreateXMLIni(const std::wstring& FileName)
{
  return TxPtr<IXMLIni>(TxCreate<TXMLIni>(FileName));
}

// ---- Construction and the document

TXMLIni::TXMLIni(const std::wstring& FileName)
{
  TakeFileName(FileName);
}

TXMLIni::~TXMLIni() = default;

void* TXMLIni::GetInterface(const TGUID& iid)
{
  if (iid == IXMLIni::IID) return static_cast<IXMLIni*>(this);
  return TxInterfacedObject::GetInterface(iid);
}

void TXMLIni::TakeFileName(const std::wstring& FileName)
{
  // Giving the same name again does not read the file a second time.
  if (FileName.empty()) throw EXmlError("File name is empty");
  if (FileName == m_fileName) return;
  // Read first: when reading fails, the store keeps its document and its name.
  std::unique_ptr<TxmlNode> document = ParseFile(WideToUtf8(FileName));
  m_fileName = FileName;
  m_document = std::move(document);
  // The root is reset to the new document, and the open key goes back to that root.
  m_root = TxmlNodeRef(m_document.get());
  m_currentKey = m_root;
}

bool TXMLIni::SaveDocument()
{
  // Read-only mode, a store without a root, and any error while writing all give false; no
  // exception leaves this method.
  if (m_readOnly) return false;
  try {
    const TxmlNode* root = m_root.get();
    if (!root) return false;
    // What gets written is the tree under m_root, which SetRoot may have pointed at a node outside
    // m_document.
    ReplaceFileSafely(*root, WideToUtf8(m_fileName));
    return true;
  } catch (...) {
    return false;
  }
}

TxmlNode& TXMLIni::Key() const
{
  TxmlNode* n = m_currentKey.get();
  // The root counts as no key, so values are never written onto the top element.
  if (!n || n == m_root.get()) throw IniException();
  return *n;
}

TxmlNode& TXMLIni::KeyOrRoot() const
{
  TxmlNode* n = m_currentKey.get();
  if (!n) throw IniException();
  return *n;
}

TxmlNode* TXMLIni::WalkStart(const std::string& path) const
{
  // For "\Sub\Leaf" the walk starts at the open key, for "Sub\Leaf" at the root; with no key open,
  // a relative path yields null.
  return !path.empty() && path[0] == '\\' ? m_currentKey.get() : m_root.get();
}

std::string TXMLIni::ReadValue(const std::wstring& Name) const
{
  return Key().GetAttribute(WideToUtf8(Name));
}

TxStatus TXMLIni::raw_SetFileName(const std::wstring& FileName)
{
  return SafeCall([&] {
    // The empty name is refused before the save, so a failing call leaves the file as it was.
    if (FileName.empty()) throw EXmlError("File name is empty");
    // The save's result is ignored, and the new name is taken even when writing the old file
    // failed.
    if (!m_fileName.empty()) SaveDocument();
    TakeFileName(FileName);
  });
}

TxStatus TXMLIni::raw_GetFileName(std::wstring* Result)
{
  return SafeCall([&] { *Result = m_fileName; });
}

TxStatus TXMLIni::raw_GetReadOnly(bool* Result)
{
  return SafeCall([&] { *Result = m_readOnly; });
}

TxStatus TXMLIni::raw_SetReadOnly(bool Value)
{
  return SafeCall([&] { m_readOnly = Value; });
}

TxStatus TXMLIni::raw_SetCurrentKey(IXMLNodeWrap* Key)
{
  return SafeCall([&] { m_currentKey = TxmlNodeRef(NodeOf(Key)); });
}

TxStatus TXMLIni::raw_GetCurrentKey(IXMLNodeWrap** Result)
{
  return SafeCall([&] { *Result = WrapNode(m_currentKey.get()); });
}

TxStatus TXMLIni::raw_GetKey(IXMLNodeWrap** Result)
{
  return raw_GetCurrentKey(Result);
}

TxStatus TXMLIni::raw_GetRoot(IXMLNodeWrap** Result)
{
  return SafeCall([&] { *Result = WrapNode(m_root.get()); });
}

TxStatus TXMLIni::raw_SetRoot(IXMLNodeWrap* Root)
{
  return SafeCall([&] { m_root = TxmlNodeRef(NodeOf(Root)); });
}

TxStatus TXMLIni::raw_GetCurrentNode(TxmlNode** Result)
{
  return SafeCall([&] { *Result = m_currentKey.get(); });
}

TxStatus TXMLIni::raw_SetCurrentNode(TxmlNode* Node)
{
  return SafeCall([&] { m_currentKey = TxmlNodeRef(Node); });
}

TxStatus TXMLIni::raw_ClearKey()
{
  return SafeCall([&] {
    TxmlNode& k = Key();
    k.Attributes.Clear();
    k.ClearChildren();
  });
}

TxStatus TXMLIni::raw_DeleteKey()
{
  return SafeCall([&] {
    TxmlNode& k = Key();
    // Key() has already refused the root, so this catches any other node without a parent.
    if (!k.Parent()) throw EXmlError("Cannot delete a node without a parent");
    k.Delete();
    // The key is closed, so no later call reaches the destroyed node.
    m_currentKey = TxmlNodeRef();
  });
}

TxStatus TXMLIni::raw_GetValueCount(int32_t* Result)
{
  return SafeCall([&] {
    const TxmlNode* k = m_currentKey.get();
    *Result = k ? k->Attributes.Count() : 0;
  });
}

TxStatus TXMLIni::raw_Save(bool* Result)
{
  return SafeCall([&] { *Result = SaveDocument(); });
}

TxStatus TXMLIni::raw_UpdateFile()
{
  return SafeCall([&] { SaveDocument(); });
}

TxStatus TXMLIni::raw_Validate(bool* Result)
{
  return SafeCall([&] {
    // An explicit stack instead of recursion, so a deeply nested file cannot exhaust the call
    // stack; the result is true once every node has been visited.
    std::vector<const TxmlNode*> work;
    if (const TxmlNode* root = m_root.get()) work.push_back(root);
    while (!work.empty()) {
      const TxmlNode* n = work.back();
      work.pop_back();
      work.insert(work.end(), n->Children().begin(), n->Children().end());
    }
    *Result = true;
  });
}

TxStatus TXMLIni::raw_AddValueLine(const std::wstring& Text)
{
  return SafeCall([&] {
    TxmlNode& k = Key();
    std::string line = WideToUtf8(Text);
    const size_t eq = line.find('=');
    // "Size=10" checks "Size"; a line without '=' checks an empty name, and "=5" an empty one too,
    // so both are refused.
    CheckValueName(eq == std::string::npos ? std::string_view() : std::string_view(line).substr(0, eq));
    k.Attributes.Add(std::move(line));
  });
}

TxStatus TXMLIni::raw_Refresh()
{
  // The parsed tree is thrown away, so the open document and key stay as they were.
  return SafeCall([&] { ParseFile(WideToUtf8(m_fileName)); });
}

// ---- Opening keys

TxStatus TXMLIni::raw_SelectKey(const std::wstring& Path, bool* Result)
{
  return SafeCall([&] {
    const std::string path = WideToUtf8(Path);
    TxmlNode* at = WalkStart(path);
    *Result = at != nullptr;
    if (at) {
      for (const std::string& word : SplitWords(path, "\\")) {
        TxmlNode* n = at->FindChild(word);
        // At a missing word the open key is the deepest key found so far: for "A\B\C" with only
        // A\B present, the result is false and B is open.
        if (!n) {
          *Result = false;
          break;
        }
        at = n;
      }
    }
    m_currentKey = TxmlNodeRef(at);
  });
}

bool TXMLIni::OpenKeyPath(const std::string& path, bool canCreate, int index)
{
  // When creating, every word is checked before the tree changes, so a bad name leaves nothing
  // half made.
  if (canCreate) CheckPathWords(path);
  TxmlNode* at = WalkStart(path);
  // The key is closed first, so each false return leaves no key open.
  m_currentKey = TxmlNodeRef();
  if (!at) return false;
  const std::vector<std::string> words = SplitWords(path, "\\");
  for (size_t i = 0; i < words.size(); ++i) {
    TxmlNode* n;
    if (i + 1 == words.size()) {
      // Only the last word honours Index, and any Index below -1 counts as -1; the earlier words
      // take the first child of that name.
      int from = std::max(index, -1);
      n = at->FindNextChild(words[i], from);
    } else {
      n = at->FindChild(words[i]);
    }
    if (!n) {
      if (!canCreate) return false;
      // A missing word is appended as a new child when creating, even when the last word's name
      // exists before position Index.
      n = at->AddChildNamed(words[i]);
    }
    at = n;
  }
  m_currentKey = TxmlNodeRef(at);
  return true;
}

TxStatus TXMLIni::raw_OpenKey(const std::wstring& Path, bool CanCreate, int32_t Index, bool* Result)
{
  return SafeCall([&] { *Result = OpenKeyPath(WideToUtf8(Path), CanCreate, Index); });
}

TxStatus TXMLIni::raw_OpenKeyByValues(const std::wstring& Path, const std::wstring& Values, bool CanCreate,
                                      bool* Result)
{
  return SafeCall([&] {
    const std::string path = WideToUtf8(Path), values = WideToUtf8(Values);
    if (CanCreate) {
      // The path words and every value name are checked before the tree changes.
      CheckPathWords(path);
      for (const std::string& line : SplitLines(values)) {
        const size_t eq = line.find('=');
        CheckValueName(eq == std::string::npos ? std::string_view() : std::string_view(line).substr(0, eq));
      }
    }
    TxmlNode* const start = WalkStart(path);
    m_currentKey = TxmlNodeRef();
    *Result = false;
    if (!start) return;
    const std::vector<std::string> words = SplitWords(path, "\\");
    TxmlNode* at = start;
    for (size_t i = 0; i < words.size() && at; ++i)
      at = i + 1 == words.size() ? at->FindChildByAttributes(words[i], values) : at->FindChild(words[i]);
    if (!at) {
      if (!CanCreate) return;
      // The missing key is created below its parent path, walked (and created) from the same start.
      at = start;
      for (size_t i = 0; i + 1 < words.size(); ++i) {
        TxmlNode* n = at->FindChild(words[i]);
        at = n ? n : at->AddChildNamed(words[i]);
      }
      // The last key is always new, even when keys of that name exist with other values.
      at = at->AddChildNamed(words.back());
      // The new key receives the Values lines as its attributes in one step.
      at->Attributes.SetText(values);
    }
    m_currentKey = TxmlNodeRef(at);
    *Result = true;
  });
}

TxStatus TXMLIni::raw_RenewKey(const std::wstring& Path, const std::wstring& NewPath, IXMLNodeWrap** Result)
{
  return SafeCall([&] {
    const std::string path = WideToUtf8(Path), newPath = WideToUtf8(NewPath);
    CheckPathWords(path);
    CheckPathWords(newPath);
    if (!OpenKeyPath(path, true, -1)) throw IniException();
    TxmlNode* a = m_currentKey.get();
    // The root has no place to give.
    if (a == m_root.get() || !a->Parent()) throw IniException();
    if (!OpenKeyPath(newPath, true, -1)) throw IniException();
    TxmlNode& b = Key();
    // When b is an ancestor of a, clearing b would destroy a, so this case is refused.
    if (&b != a && a->IsInSubtreeOf(&b)) throw EXmlError("Cannot renew a key into its own ancestor");
    b.Attributes.Clear();
    b.ClearChildren();
    b.Reparent(a->Parent());
    // After the swap b carries a's former name under a's parent, and a carries b's former name.
    std::swap(a->Name, b.Name);
    *Result = WrapNode(&b);
  });
}

// ---- Values

TxStatus TXMLIni::raw_WriteString(const std::wstring& Name, const std::wstring& Value)
{
  return SafeCall([&] {
    TxmlNode& k = Key();
    const std::string name = WideToUtf8(Name);
    CheckValueName(name);
    k.SetAttribute(name, WideToUtf8(Value));
  });
}

TxStatus TXMLIni::raw_ReadString(const std::wstring& Name, const std::wstring& Default, std::wstring* Result)
{
  return SafeCall([&] {
    const std::string v = ReadValue(Name);
    *Result = v.empty() ? Default : Utf8ToWide(v);
  });
}

TxStatus TXMLIni::raw_WriteInteger(const std::wstring& Name, int32_t Value)
{
  return raw_WriteString(Name, std::to_wstring(Value));
}

TxStatus TXMLIni::raw_ReadInteger(const std::wstring& Name, int32_t Default, int32_t* Result)
{
  return SafeCall([&] { *Result = StrToIntDef(ReadValue(Name), Default); });
}

TxStatus TXMLIni::raw_WriteBool(const std::wstring& Name, bool Value)
{
  return raw_WriteString(Name, Value ? L"True" : L"False");
}

TxStatus TXMLIni::raw_ReadBool(const std::wstring& Name, bool Default, bool* Result)
{
  return SafeCall([&] {
    const std::string v = ReadValue(Name);
    *Result = v.empty() ? Default : v == "1" || SameText(v, "true");
  });
}

TxStatus TXMLIni::raw_ReadRect(const std::wstring& Name, const TxRect& Default, TxRect* Result)
{
  return SafeCall([&] {
    std::string s = ReadValue(Name);
    // A missing value parses the formatted Default, which gives Default back.
    if (s.empty()) s = FormatRect(Default);
    // Any opener at the front and any closer at the back are stripped, even if they do not pair,
    // as in "(1,2,3,4]".
    if (s.size() >= 2 && std::string_view("([{").find(s.front()) != std::string_view::npos &&
        std::string_view(")]}").find(s.back()) != std::string_view::npos)
      s = s.substr(1, s.size() - 2);
    TxRect r = Default;
    int32_t* fields[] = {&r.Left, &r.Top, &r.Right, &r.Bottom};
    // Each comma ends one coordinate; the last one takes the rest. Coordinates after a missing
    // comma keep their defaults.
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
      const size_t comma = i < 3 ? s.find(',', start) : s.size();
      if (comma == std::string::npos) break;
      *fields[i] = StrToIntDef(Trim(std::string_view(s).substr(start, comma - start)), *fields[i]);
      start = comma + 1;
    }
    *Result = r;
  });
}

TxStatus TXMLIni::raw_WriteRect(const std::wstring& Name, const TxRect& Value)
{
  return raw_WriteString(Name, Utf8ToWide(FormatRect(Value)));
}

TxStatus TXMLIni::raw_ReadPoint(const std::wstring& Name, const TxPoint& Default, TxPoint* Result)
{
  return SafeCall([&] {
    const std::string v = ReadValue(Name);
    TxPoint p = Default;
    // '[' separates the X word and ']' the Y word, so the brackets that WritePoint adds do not
    // reach the numbers.
    const std::vector<std::string> xs = SplitWords(v, ",["), ys = SplitWords(v, ",]");
    if (!xs.empty()) p.X = StrToIntDef(Trim(xs[0]), Default.X);
    if (ys.size() >= 2) p.Y = StrToIntDef(Trim(ys[1]), Default.Y);
    *Result = p;
  });
}

TxStatus TXMLIni::raw_WritePoint(const std::wstring& Name, const TxPoint& Value)
{
  return raw_WriteString(Name, L"[" + std::to_wstring(Value.X) + L"," + std::to_wstring(Value.Y) + L"]");
}

TxStatus TXMLIni::raw_WriteStrings(const std::wstring& Name, const std::wstring& Text, int32_t Limit)
{
  return SafeCall([&] {
    // The root is allowed here, unlike for single values, so a list can be a top-level key.
    TxmlNode& k = KeyOrRoot();
    const std::string name = WideToUtf8(Name);
    // The name becomes an element, so key rules apply, not value rules.
    CheckKeyName(name);
    TxmlNode* list = k.FindChild(name);
    if (!list) list = k.AddChildNamed(name);
    list->ClearChildren();
    std::vector<std::string> lines = SplitLines(WideToUtf8(Text));
    // With Limit 3 and five lines, four are kept.
    if (Limit > 0 && lines.size() > size_t(Limit) + 1) lines.resize(size_t(Limit) + 1);
    for (std::string& line : lines) list->AddChildNamed("Item")->Text = std::move(line);
  });
}

TxStatus TXMLIni::raw_ReadStrings(const std::wstring& Name, std::wstring* Result)
{
  return SafeCall([&] {
    const TxmlNode* list = KeyOrRoot().FindChild(WideToUtf8(Name));
    std::string text;
    if (list)
      for (const TxmlNode* item : list->Children()) text.append(item->Text).append("\r\n");
    *Result = Utf8ToWide(Trim(text));
  });
}

TxStatus TXMLIni::raw_ReadIndex(const std::wstring& Name, const std::wstring& Names, int32_t Default, int32_t* Result)
{
  // Reading allows the root, while WriteIndex below needs a real key.
  return SafeCall([&] { *Result = KeyOrRoot().GetAttributeIndex(WideToUtf8(Name), WideToUtf8(Names), Default); });
}

TxStatus TXMLIni::raw_WriteIndex(const std::wstring& Name, const std::wstring& Names, int32_t Index)
{
  return SafeCall([&] {
    TxmlNode& k = Key();
    const std::string name = WideToUtf8(Name);
    CheckValueName(name);
    k.SetAttributeIndex(name, WideToUtf8(Names), Index);
  });
}

TxStatus TXMLIni::raw_SortKey(const std::wstring& KeyAttr)
{
  // false asks for ascending order.
  return SafeCall([&] { Key().SortChildren(WideToUtf8(KeyAttr), false); });
}
