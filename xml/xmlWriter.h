// The XML writer: a node's children as an indented document with the declaration and the
// signature comment, CR LF after every line; and EncodeText.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "xmlNode.h"

// The signature comment's text; a loaded comment with exactly this text is not written again.
inline constexpr std::string_view kXmlSignature = " created by Tessel XML package ";
// Indentation grows by two spaces a level up to this level; deeper levels are not indented,
// so that the output of a deep tree stays within a small multiple of its size.
inline constexpr int kXmlMaxIndentLevel = 64;

// Appends text to out as valid UTF-8: every byte that does not belong to a well-formed sequence
// becomes U+FFFD. The writer passes all it writes through this, so a settings file read with
// stray bytes is written back as UTF-8.
void AppendValidUtf8(std::string& out, std::string_view text);

// An attribute name as the writer writes it. The attribute reader takes a '/' together with
// the byte after it, so a name that ends in such an unpaired '/' would swallow its '=' and
// upset the rest of the tag: it gets a space after the '/'.
std::string WrittenAttributeName(std::string_view name);

// Writes node's children as the top-level items of a document, handing the text to sink in
// pieces of about 64 KiB. Exceptions of sink pass through.
void WriteDocument(const TxmlNode& node, const std::function<void(std::string_view)>& sink);
// The document as one string.
std::string SaveToString(const TxmlNode& node);
// The document into an open stream; throws EFileError when the stream fails.
void SaveToStream(const TxmlNode& node, std::ostream& out);
// Writes the document to an open file descriptor; throws EFileError naming fileName when a
// write fails.
void WriteDocumentToFd(const TxmlNode& node, int fd, const std::string& fileName);
// Creates or replaces fileName with the document; throws EFileError when it cannot be created
// or written (what was written before stays).
void SaveToFile(const TxmlNode& node, const std::string& fileName);

// Escapes '"', '&', '<' and '>' as &quot; &amp; &lt; &gt;, up to the end or the first NUL.
std::string EncodeText(std::string_view text);
