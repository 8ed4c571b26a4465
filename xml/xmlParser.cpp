// The tolerant XML parser: chunks, tag names, attributes, comments and tokens, and the tree
// they build. Every byte sequence yields a tree; only the end of the input stops building.
#include "xmlParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xmlText.h"

// ---- TBufferedString

TBufferedString::TBufferedString() : m_data(kGrowthStep, '\0') {}

// The room becomes twice the old room, or needed plus 255 when that is more. From 255, needing 256
// gives 511 (510 falls short), and needing 300 gives 555; from 555, needing 600 gives 1110.
void TBufferedString::Reserve(size_t needed)
{
  if (needed <= m_data.size()) return;
  size_t room = m_data.size() * 2;
  if (room < needed + kGrowthStep) room = needed + kGrowthStep;
  m_data.resize(room);
}

void TBufferedString::Append(char c)
{
  Reserve(m_count + 1);
  m_data[m_count++] = c;
}

void TBufferedString::Append(std::string_view s)
{
  Reserve(m_count + s.size());
  s.copy(m_data.data() + m_count, s.size());
  m_count += s.size();
}

void TBufferedString::Clear()
{
  m_count = 0;
  // Only a grown buffer is replaced, swapped for a fresh string, so one long token does not leave
  // its large room held by this work buffer.
  if (m_data.size() != kGrowthStep) std::string(kGrowthStep, '\0').swap(m_data);
}

// ---- TxmlParser

namespace {

bool IsNameEnd(char c)
{
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '>';
}

bool IsAttributeSeparator(char c)
{
  return IsNameEnd(c) || c == '/';
}

// Reads a whole file; false when it does not exist (or is a folder).
bool ReadWholeFile(const std::string& fileName, std::string& bytes)
{
  struct stat st;
  if (stat(fileName.c_str(), &st) != 0) {
    // Any other stat failure falls through to open, whose own failure is then thrown with its
    // errno.
    if (errno == ENOENT || errno == ENOTDIR) return false;
  } else if (S_ISDIR(st.st_mode)) {
    return false;
  }
  // Without blocking, so that a pipe or device under that name is refused rather than waited on.
  const int fd = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw EFileError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  // Checked on the opened descriptor because open does not require a regular file; a FIFO or
  // device opened without blocking is refused here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw EFileError("Cannot read file \"" + fileName + "\". Not a regular file");
  }
  bytes.clear();
  char block[65536];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      throw EFileError("Cannot read file \"" + fileName + "\". " + std::strerror(err));
    }
    bytes.append(block, size_t(n));
  }
  close(fd);
  return true;
}

}  // namespace

TxmlParser::TxmlParser(TxmlNode* root) : m_root(root)
{
  if (!m_root) {
    // The parser owns this root only until TakeRoot hands it out; m_root keeps pointing at it
    // either way.
    m_ownRoot = std::make_unique<TxmlNode>();
    m_ownRoot->Name = "Root";
    m_root = m_ownRoot.get();
  }
}

TxmlParser::~TxmlParser() = default;

void TxmlParser::LoadFromFile(const std::string& fileName)
{
  std::string bytes;
  // A missing file still clears the root, so a parser reused on a file that has gone does not keep
  // the previous tree.
  if (ReadWholeFile(fileName, bytes))
    LoadFromMemory(std::move(bytes));
  else
    m_root->ClearChildren();
}

void TxmlParser::LoadFromMemory(std::string bytes)
{
  m_source = std::move(bytes);
  m_pos = 0;
  m_eof = false;
  m_pending.clear();
  // Reading the first byte primes m_current, which every reader expects to hold the byte under the
  // cursor; empty input sets m_eof, and BuildTree then only clears the root.
  ReadNext();
  BuildTree();
  m_source.clear();
}

bool TxmlParser::ReadNext()
{
  if (m_eof || m_pos >= m_source.size()) {
    m_eof = true;
    return false;
  }
  m_current = m_source[m_pos++];
  return true;
}

// Returns text up to the next '<', leaving '<' current, or one of "<", "</", "/>" or ">". For "<"
// the next byte goes to m_pending as the tag name's first byte. Example: "ab<c>" gives "ab", then
// "<" with m_pending "c".
std::string TxmlParser::ReadChunk()
{
  TBufferedString& buf = m_chunk;
  buf.Clear();
  buf.Append(m_pending);
  m_pending.clear();
  for (;;) {
    const char c = m_current;
    if (c == '<') {
      if (!buf.IsEmpty()) return buf.Text();
      buf.Append('<');
      if (ReadNext()) {
        if (m_current == '/')
          buf.Append('/');
        else
          m_pending.assign(1, m_current);
      }
      return buf.Text();
    }
    if (c == '/') {
      if (!ReadNext()) return buf.Text();
      if (m_current == '>') {
        // Text "x/>" returns "x" with "/" pending; the next call starts from "/", sees '>' and
        // returns "/>", which closes the open element.
        m_pending = "/";
        return buf.Text();
      }
      buf.Append('/');
      // Text that ends with '/' must not swallow the '<' of the end tag after it.
      if (m_current == '<') continue;
      buf.Append(m_current);
      if (!ReadNext()) return buf.Text();
      continue;
    }
    if (c == '>') {
      // A '>' that no tag reader took comes back alone as ">" without advancing, and ReadToken
      // steps past it; after other text it ends the chunk and is returned by the next call.
      if (buf.IsChar('/')) {
        buf.Append('>');
        ReadNext();
      } else if (buf.IsEmpty()) {
        buf.Append('>');
      }
      return buf.Text();
    }
    buf.Append(c);
    if (!ReadNext()) return buf.Text();
  }
}

std::string TxmlParser::ReadTagName()
{
  TBufferedString& name = m_chunk;
  name.Clear();
  name.Append(m_pending);
  m_pending.clear();
  // The first name byte came in through m_pending, so the loop starts with the byte after it; a
  // name ends on whitespace, '>' or NUL, which stays current for ReadAttributes.
  while (ReadNext()) {
    const char c = m_current;
    if (c == '?') {
      if (name.IsEmpty()) name.Append('?');
      break;
    }
    if (c == '-') {
      name.Append('-');
      // "<!--" stops with its second '-' current, so ReadComment reads from the byte after it.
      if (name.View() == "!--") break;
      continue;
    }
    // Example: "<?xml" yields "?" and stops with 'x' current, and "<!DOCTYPE" yields "!" the same
    // way; ReadToken then skips both.
    if (IsNameEnd(c) || name.View() == "?" || name.View() == "!") break;
    name.Append(c);
  }
  return name.Text();
}

std::string TxmlParser::ReadQuotedValue()
{
  TBufferedString& value = m_chunk;
  value.Clear();
  while (ReadNext() && m_current != '"') value.Append(m_current == '\r' || m_current == '\n' ? ' ' : m_current);
  return value.Text();
}

// Entries are joined with '\r', and a bare word is an entry of its own. Example: ` a="1" b=2 c>`
// gives "a=1\rb=2\rc" and leaves the byte after '>' current.
std::string TxmlParser::ReadAttributes()
{
  TBufferedString &word = m_word, &name = m_name, &out = m_out;
  word.Clear();
  name.Clear();
  out.Clear();
  bool atSeparator = false, haveEquals = false;
  auto addLine = [&out](std::string_view line) {
    if (!out.IsEmpty()) out.Append('\r');
    out.Append(line);
  };
  auto flushWord = [&] {
    if (!word.IsEmpty() && !haveEquals) addLine(word.View());
  };
  char c = m_current;
  for (;;) {
    // The name is the word before '=', which separators leave in place, so both a="1" and a = "1"
    // give a=1.
    if (c == '"' && haveEquals) {
      // Line breaks that entities bring in read as spaces too; kept, they would split the entry.
      std::string value = DecodeText(ReadQuotedValue());
      for (char& ch : value)
        if (ch == '\r' || ch == '\n') ch = ' ';
      std::string line(word.View());
      addLine(line.append("=").append(value));
      word.Clear();
      atSeparator = haveEquals = false;
    } else if (IsAttributeSeparator(c)) {
      const bool previousWasSeparator = atSeparator;
      atSeparator = true;
      bool finished = false, wordEnded = true;
      // A '/' not followed by '>' stays in the word, so an unquoted value like a/b is kept whole;
      // "/>" leaves '>' current and "/" pending for ReadChunk.
      if (c == '/') {
        if (ReadNext()) {
          if (m_current == '>') {
            m_pending = "/";
            finished = true;
          } else {
            if (previousWasSeparator) {
              flushWord();
              word.Clear();
            }
            word.Append('/');
            word.Append(m_current);
            atSeparator = wordEnded = false;
          }
        }
      } else if (c == '>') {
        finished = true;
        ReadNext();
      }
      // An unquoted value ends at the next separator and is paired with the name saved at '='.
      if (wordEnded && !previousWasSeparator && haveEquals) {
        std::string line(name.View());
        addLine(line.append("=").append(word.View()));
        haveEquals = false;
        word.Clear();
      }
      if (finished) {
        flushWord();
        return out.Text();
      }
    } else if (c == '=' && !haveEquals) {
      haveEquals = atSeparator = true;
      name.Clear();
      name.Append(word);
    } else if (atSeparator) {
      flushWord();
      word.Clear();
      word.Append(c);
      atSeparator = false;
    } else {
      word.Append(c);
    }
    if (!ReadNext()) return out.Text();
    c = m_current;
  }
}

std::string TxmlParser::ReadComment()
{
  TBufferedString& text = m_chunk;
  text.Clear();
  while (ReadNext()) {
    // The "--" before '>' has already been stored, hence the Chop: "<!-- a -->" gives " a ", and
    // "<!---->" gives "".
    if (m_current == '>' && text.View().ends_with("--")) {
      text.Chop(2);
      ReadNext();
      break;
    }
    text.Append(m_current);
  }
  return text.Text();
}

TxmlParser::Token TxmlParser::ReadToken()
{
  Token t;
  // Declarations and whitespace-only text make no token, so the loop reads on; a token finished
  // just as the input ended is still returned, and the next call gives EndOfInput.
  while (!m_eof && t.kind == TokenKind::EndOfInput) {
    const std::string s = ReadChunk();
    if (s == "<") {
      std::string name = ReadTagName();
      if (name == "?" || name == "!") {
        ReadAttributes();  // a declaration or processing instruction: skipped
      } else if (name == "!--") {
        t.kind = TokenKind::Comment;
        t.text = ReadComment();
      } else {
        t.kind = TokenKind::StartTag;
        t.text = std::move(name);
        t.attributes = ReadAttributes();
      }
    } else if (s == "</") {
      t.kind = TokenKind::EndTag;
      t.text = ReadTagName();
      ReadAttributes();
    } else if (s == "/>") {
      t.kind = TokenKind::EndTag;
      t.text = "/>";
    } else {
      std::string trimmed = xmltext::Trim(s);
      if (!trimmed.empty()) {
        t.kind = TokenKind::Text;
        t.text = std::move(trimmed);
        // Only a lone ">" chunk was left current by ReadChunk, so it is stepped over here.
        if (s == ">") ReadNext();
      }
    }
  }
  return t;
}

void TxmlParser::BuildTree()
{
  m_root->ClearChildren();
  TxmlNode* at = m_root;
  for (;;) {
    Token t = ReadToken();
    switch (t.kind) {
      case TokenKind::EndOfInput:
        return;
      case TokenKind::StartTag: {
        TxmlNode* n = at->AddChildNamed(t.text);
        n->Attributes.SetText(t.attributes);
        at = n;
        break;
      }
      case TokenKind::EndTag:
        if (t.text == "/>") {
          // A self-closing tag closes the element just opened and never moves above the root.
          if (at != m_root) at = at->Parent();
        } else if (t.text.empty()) {
          at = m_root;
        } else {
          // Up to the nearest open element of that name, never above the root; a stray end
          // tag returns to the top level.
          TxmlNode* n = at;
          while (n != m_root && !xmltext::SameText(n->Name, t.text)) n = n->Parent();
          // Example: with a, b and c open and c current, "</b>" walks from c to b, matches it and
          // makes a current; "</x>" walks to the root and stays there.
          at = n != m_root ? n->Parent() : m_root;
        }
        break;
      case TokenKind::Comment: {
        TxmlNode* n = at->AddChild();
        n->IsComment = true;
        n->Text = std::move(t.text);
        break;
      }
      case TokenKind::Text:
        // Each text piece replaces the element's text, so only the last piece under an element is
        // kept.
        at->Text = DecodeText(t.text);
        break;
    }
  }
}

std::unique_ptr<TxmlNode> ParseFile(const std::string& fileName)
{
  TxmlParser parser;
  parser.LoadFromFile(fileName);
  return parser.TakeRoot();
}

std::unique_ptr<TxmlNode> ParseText(std::string bytes)
{
  TxmlParser parser;
  parser.LoadFromMemory(std::move(bytes));
  return parser.TakeRoot();
}

// ---- Entities

namespace {

// The character of a character reference "&#...;" (the text between "#" and ";") in UTF-8, the
// text's encoding; U+FFFD for a number that is no character (a surrogate, beyond U+10FFFF).
std::string CharacterReference(std::string_view number)
{
  int base = 10;
  // Example: "x41", "$41" and "0x41" are all hexadecimal and give "A", as does decimal "65".
  if (!number.empty() && (number[0] == '$' || number[0] == 'x' || number[0] == 'X')) {
    base = 16;
    number.remove_prefix(1);
  } else if (number.size() >= 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) {
    base = 16;
    number.remove_prefix(2);
  }
  uint32_t value = 0;
  for (char c : number) {
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    // Digits stop at the first other byte, so decimal "65a" reads as 65; an empty number gives the
    // byte 0.
    if (d < 0) break;
    if (value > 0x10FFFF) break;
    value = value * uint32_t(base) + uint32_t(d);
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
  std::string out;
  // UTF-8 by range: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, else 4; for example, 0xE9
  // gives C3 A9.
  if (value < 0x80) {
    out += char(value);
  } else if (value < 0x800) {
    out += char(0xC0 | (value >> 6));
    out += char(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += char(0xE0 | (value >> 12));
    out += char(0x80 | ((value >> 6) & 0x3F));
    out += char(0x80 | (value & 0x3F));
  } else {
    out += char(0xF0 | (value >> 18));
    out += char(0x80 | ((value >> 12) & 0x3F));
    out += char(0x80 | ((value >> 6) & 0x3F));
    out += char(0x80 | (value & 0x3F));
  }
  return out;
}

}  // namespace

std::string DecodeText(std::string_view text)
{
  text = text.substr(0, text.find('\0'));
  static constexpr struct {
    std::string_view name;
    char ch;
  } kNamed[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"nbsp;", ' '}, {"quot;", '"'}};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    if (i + 1 == text.size()) {
      out += '&';
      break;
    }
    const std::string_view rest = text.substr(i + 1);
    if (rest[0] == '#') {
      // The number runs to the next ';' anywhere after "&#", so "&#65 x;" gives "A" and skips past
      // that ';'.
      const size_t semi = rest.find(';');
      if (semi == std::string_view::npos) {
        out.append(text.substr(i));
        break;
      }
      out += CharacterReference(rest.substr(1, semi - 1));
      i += 1 + semi + 1;
      continue;
    }
    bool named = false;
    for (const auto& e : kNamed) {
      if (rest.starts_with(e.name)) {
        out += e.ch;
        i += 1 + e.name.size();
        named = true;
        break;
      }
    }
    if (!named) {
      // An unknown entity keeps only the byte after '&': "&copy;" becomes "copy;".
      out += rest[0];
      i += 2;
    }
  }
  return out;
}
