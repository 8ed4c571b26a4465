// The tolerant XML parser: TBufferedString, TxmlParser, ParseFile and DecodeText. It reads any
// bytes into a tree and never reports a syntax error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "xmlNode.h"

// A growable byte buffer for words and chunks. It starts with room for 255 bytes and doubles
// its room when full, so that appending n bytes costs O(n) in all.
class TBufferedString {
 public:
  static constexpr size_t kGrowthStep = 255;

  TBufferedString();
  void Append(char c);
  void Append(std::string_view s);
  void Append(const TBufferedString& other) { Append(other.View()); }
  // Empties the buffer and gives its room back to 255 bytes.
  void Clear();
  // Drops the last n bytes (all of them when n exceeds the size).
  void Chop(size_t n) { m_count = n >= m_count ? 0 : m_count - n; }
  bool IsEmpty() const { return m_count == 0; }
  // True when the buffer holds exactly the one byte c.
  bool IsChar(char c) const { return m_count == 1 && m_data[0] == c; }
  size_t Size() const { return m_count; }
  size_t Capacity() const { return m_data.size(); }
  std::string_view View() const { return std::string_view(m_data.data(), m_count); }
  // The bytes in use.
  std::string Text() const { return std::string(View()); }

 private:
  void Reserve(size_t needed);

  std::string m_data;  // its size is the room
  size_t m_count = 0;
};

class TxmlParser {
 public:
  // A parser that fills root (which it never destroys), or a new root named "Root" when null.
  explicit TxmlParser(TxmlNode* root = nullptr);
  ~TxmlParser();
  TxmlParser(const TxmlParser&) = delete;
  TxmlParser& operator=(const TxmlParser&) = delete;

  // Reads the whole file and builds the tree; a missing file (or a folder) leaves the root
  // without children. Throws EFileError when the file exists but cannot be read.
  void LoadFromFile(const std::string& fileName);
  // Builds the tree from bytes held in memory.
  void LoadFromMemory(std::string bytes);
  TxmlNode* Root() const { return m_root; }
  // Hands the root this parser created to the caller (null when it was given one).
  std::unique_ptr<TxmlNode> TakeRoot() { return std::move(m_ownRoot); }

 private:
  enum class TokenKind { EndOfInput, StartTag, EndTag, Comment, Text };
  struct Token {
    TokenKind kind = TokenKind::EndOfInput;
    std::string text;  // the name of a tag, the text of a comment or a text piece
    std::string attributes;
  };

  bool ReadNext();
  std::string ReadChunk();
  std::string ReadTagName();
  std::string ReadAttributes();
  std::string ReadQuotedValue();
  std::string ReadComment();
  Token ReadToken();
  void BuildTree();

  TxmlNode* m_root = nullptr;
  std::unique_ptr<TxmlNode> m_ownRoot;
  std::string m_source;
  size_t m_pos = 0;
  char m_current = 0;
  bool m_eof = false;
  std::string m_pending;
  // Work buffers, kept between reads so that each token costs no fresh allocation.
  TBufferedString m_chunk, m_word, m_name, m_out;
};

// A new document root read from fileName: empty when the file does not exist. Throws
// EFileError when the file exists but cannot be opened or read.
std::unique_ptr<TxmlNode> ParseFile(const std::string& fileName);
// A new document root read from bytes in memory.
std::unique_ptr<TxmlNode> ParseText(std::string bytes);

// Decodes &amp; &lt; &gt; &nbsp; &quot; and &#n; (decimal, or hexadecimal after $, x or 0x)
// up to the end or the first NUL. An '&' before any other byte is dropped; a trailing '&' and an
// unterminated "&#..." at the end are kept as they stand. Never longer than its input.
std::string DecodeText(std::string_view text);
