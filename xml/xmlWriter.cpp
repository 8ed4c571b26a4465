// The XML writer. It walks the tree with an explicit stack and indents only the first
// kXmlMaxIndentLevel levels, so that depth costs neither call stack nor output beyond a small
// multiple of the document's own size.
#include "xmlWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <unordered_map>

#include "xmlText.h"

namespace {

// Buffered lines go to the sink once they reach this many bytes, so each piece is this size plus
// at most one line.
constexpr size_t kFlushSize = 64 * 1024;

// Keeps only a reference to the sink, which must outlive it. Text still buffered when an exception
// leaves WriteDocument never reaches the sink, because only Flush passes it on.
class LineWriter {
 public:
  explicit LineWriter(const std::function<void(std::string_view)>& sink) : m_sink(sink) {}
  void Add(std::string_view line)
  {
    // Every line passes through AppendValidUtf8, so the sink receives only valid UTF-8, and each
    // line ends in CR LF.
    AppendValidUtf8(m_buf, line);
    m_buf.append("\r\n");
    if (m_buf.size() >= kFlushSize) Flush();
  }
  void Flush()
  {
    if (!m_buf.empty()) m_sink(m_buf);
    m_buf.clear();
  }

 private:
  const std::function<void(std::string_view)>& m_sink;
  std::string m_buf;
};

std::string UpperAscii(std::string_view s)
{
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

// For each entry, the value that looking up its name yields. Long lists get an index of
// first occurrences so that the whole list costs linear time.
std::vector<std::string> LookedUpValues(const TxmlAttributes& attrs)
{
  const auto& lines = attrs.Lines();
  std::vector<std::string> values(lines.size());
  // Up to eight entries, Value is called once for each name; above that, the index below replaces
  // those repeated lookups.
  if (lines.size() <= 8) {
    for (size_t i = 0; i < lines.size(); ++i) values[i] = attrs.Value(attrs.Name(int(i)));
    return values;
  }
  std::unordered_map<std::string, size_t> first;
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t eq = lines[i].find('=');
    // emplace keeps an existing key, so the first line whose upper-cased text before '=' matches
    // wins, and a later duplicate name receives that first value. Lines without '=' are not
    // indexed, and a name found nowhere keeps an empty value.
    if (eq != std::string::npos) first.emplace(UpperAscii(std::string_view(lines[i]).substr(0, eq)), i);
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    auto it = first.find(UpperAscii(attrs.Name(int(i))));
    if (it != first.end()) values[i] = lines[it->second].substr(lines[it->second].find('=') + 1);
  }
  return values;
}

}  // namespace

void AppendValidUtf8(std::string& out, std::string_view text)
{
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  // cont checks that a byte exists and lies in [lo, hi]; the at < n test stops a sequence cut off
  // at the end from being read past the text.
  auto cont = [&](size_t at, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return at < n && p[at] >= lo && p[at] <= hi;
  };
  while (i < n) {
    const unsigned char c = p[i];
    size_t len = 0;
    if (c < 0x80)
      len = 1;
    else if (c >= 0xC2 && c <= 0xDF)
      len = cont(i + 1) ? 2 : 0;
    else if (c == 0xE0)
      len = cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
    else if (c == 0xED)
      len = cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
    else if (c >= 0xE1 && c <= 0xEF)
      len = cont(i + 1) && cont(i + 2) ? 3 : 0;
    else if (c == 0xF0)
      len = cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    else if (c >= 0xF1 && c <= 0xF3)
      len = cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    else if (c == 0xF4)
      len = cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    // An invalid byte is replaced on its own and scanning resumes at the next byte, so E2 82 41
    // becomes two U+FFFD and then 'A'. A stray continuation byte also gets len 0.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
}

std::string WrittenAttributeName(std::string_view name)
{
  size_t i = 0;
  while (i < name.size()) i += name[i] == '/' ? 2 : 1;
  std::string out(name);
  if (i > name.size()) out += ' ';
  return out;
}

namespace {

std::string Indent(int level)
{
  // Level 3 gives six spaces.
  return level <= kXmlMaxIndentLevel ? std::string(2 * size_t(level), ' ') : std::string();
}

// The opening line of x, or nothing for a node without name, attributes, text or children.
void WriteOpening(LineWriter& w, const TxmlNode& x, int level)
{
  std::string line = Indent(level);
  // A comment without children is written raw, without EncodeText; a comment that has children
  // takes the element form below.
  if (x.IsComment && x.ChildCount() == 0) {
    w.Add(line.append("<!--").append(x.Text).append("-->"));
    return;
  }
  line.append("<").append(x.Name);
  const std::vector<std::string> values = LookedUpValues(x.Attributes);
  for (size_t i = 0; i < values.size(); ++i)
    line.append(" ")
        .append(WrittenAttributeName(x.Attributes.Name(int(i))))
        .append("=\"")
        .append(EncodeText(values[i]))
        .append("\"");
  if (x.ChildCount() == 0) {
    if (x.Text.empty())
      line.append(" />");
    else
      line.append(">").append(EncodeText(x.Text)).append("</").append(x.Name).append(">");
  } else {
    // An element with children leaves its tag open here; the second callback in WriteDocument
    // writes the closing tag on its own line.
    line.append(x.Attributes.Count() > 0 ? " >" : ">").append(EncodeText(x.Text));
  }
  // Trim removes the indent, so a node with no name, attributes, text or children yields "< />" at
  // any level and writes nothing.
  if (xmltext::Trim(line) != "< />") w.Add(line);
}

bool IsSignature(const TxmlNode& x)
{
  return x.IsComment && x.Text == kXmlSignature;
}

}  // namespace

void WriteDocument(const TxmlNode& node, const std::function<void(std::string_view)>& sink)
{
  LineWriter w(sink);
  w.Add("<?xml version=\"1.0\"?>");
  // A signature is always written here. The callback below therefore returns false for a signature
  // comment in the tree instead of writing it a second time.
  w.Add(std::string("<!--").append(kXmlSignature).append("-->"));
  WalkChildren(
      node,
      [&w](const TxmlNode& x, int level) {
        if (IsSignature(x)) return false;
        WriteOpening(w, x, level);
        return true;
      },
      [&w](const TxmlNode& x, int level) {
        // Only nodes with children get a separate closing line; leaves and childless comments are
        // closed in WriteOpening.
        if (x.ChildCount() > 0) w.Add(Indent(level).append("</").append(x.Name).append(">"));
      });
  // Hands over the last partial piece; without this call up to 64 KiB at the end would never reach
  // the sink.
  w.Flush();
}

std::string SaveToString(const TxmlNode& node)
{
  std::string out;
  WriteDocument(node, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

void SaveToStream(const TxmlNode& node, std::ostream& out)
{
  WriteDocument(node, [&out](std::string_view piece) {
    out.write(piece.data(), std::streamsize(piece.size()));
    // The stream state is checked after every piece, so a failure surfaces at once as EFileError.
    if (!out) throw EFileError("Stream write error");
  });
}

void WriteDocumentToFd(const TxmlNode& node, int fd, const std::string& fileName)
{
  WriteDocument(node, [&](std::string_view piece) {
    while (!piece.empty()) {
      const ssize_t n = write(fd, piece.data(), piece.size());
      // A write interrupted by a signal is retried, and a partial write drops only the bytes
      // written before looping. A return of 0 sets no errno, so it is reported with the ENOSPC
      // message.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EFileError("Cannot write file \"" + fileName + "\". " + std::strerror(n < 0 ? errno : ENOSPC));
      piece.remove_prefix(size_t(n));
    }
  });
}

void SaveToFile(const TxmlNode& node, const std::string& fileName)
{
  // The process umask still narrows the 0666 mode; O_TRUNC empties an existing file before the
  // first write.
  const int fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw EFileError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
  try {
    WriteDocumentToFd(node, fd, fileName);
  } catch (...) {
    // Closes the descriptor before the exception moves on, so a failed write does not leak it.
    close(fd);
    throw;
  }
  // close can itself report a failed write, so its result is checked as well.
  if (close(fd) != 0) throw EFileError("Cannot write file \"" + fileName + "\". " + std::strerror(errno));
}

std::string EncodeText(std::string_view text)
{
  // With no NUL, find returns npos and substr keeps the whole text.
  text = text.substr(0, text.find('\0'));
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // For a<"b" the result is a&lt;&quot;b&quot;; every other byte is copied unchanged.
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
