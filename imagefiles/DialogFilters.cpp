// Dialog file-type lists and the preselection and default-extension rules.
#include "DialogFilters.h"

#include <cctype>

#include "FormatTable.h"
#include "ImageFiles.h"

namespace {

std::string Lower(std::string s)
{
  // Lowers byte by byte with std::tolower, so the result depends on the C locale in force.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "*.tif;*.tiff" for the extension list "TIF;TIFF"; only the first when mainOnly.
std::string PatternsOf(const std::string& extensions, bool mainOnly)
{
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = extensions.find(';', start);
    if (!out.empty()) out += ';';
    // With mainOnly the loop returns after the first extension: "TIF;TIFF" then gives "*.tif".
    out += "*." + Lower(extensions.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos || mainOnly) return out;
    start = end + 1;
  }
}

TIEDialogFilter Entry(const std::string& caption, const std::string& patterns)
{
  // Entry("Bitmap", "*.bmp") gives the caption "Bitmap (*.bmp)" with the patterns "*.bmp".
  return {caption + " (" + patterns + ")", patterns};
}

// Whether the program can read (or write) the row's files: the flag, and a codec that runs here.
bool Offers(const TIEFormatRecord& rec, bool write)
{
  // A format flagged as readable is still left out when IEInstalledCodec finds no codec for it.
  return (write ? rec.CanWrite : rec.CanRead) && IEInstalledCodec(rec) != nullptr;
}

}  // namespace

std::vector<TIEDialogFilter> IEOpenDialogFilters(const TIEOpenDialogTexts& texts)
{
  // Only what has a reader is offered: no video format but AVI has one.
  const bool video = Offers(VideoFormat(), false);
  std::string common;
  for (const TIEFormatRecord& rec : FormatTable()) {
    if (!Offers(rec, false)) continue;
    if (!common.empty()) common += ';';
    // The common entry holds only each format's first extension.
    common += PatternsOf(rec.Extensions, true);
  }
  if (video) common += ";" + PatternsOf(VideoFormat().Extensions, true);

  std::vector<TIEDialogFilter> filters;
  // The order sets the dialog's numbering: the common entry is number 1, "All Files" number 2,
  // then the formats, then video.
  filters.push_back(Entry(texts.CommonGraphicFiles, common));
  filters.push_back(Entry(texts.AllFiles, "*.*"));
  for (const TIEFormatRecord& rec : FormatTable())
    if (Offers(rec, false)) filters.push_back(Entry(rec.Description, PatternsOf(rec.Extensions, false)));
  if (video) filters.push_back(Entry(texts.VideoForWindows, PatternsOf(VideoFormat().Extensions, false)));
  return filters;
}

std::vector<TIEDialogFilter> IESaveDialogFilters()
{
  std::vector<TIEDialogFilter> filters;
  for (const TIEFormatRecord& rec : FormatTable())
    if (Offers(rec, true)) filters.push_back(Entry(rec.Description, PatternsOf(rec.Extensions, false)));
  return filters;
}

std::string IEFilterText(const std::vector<TIEDialogFilter>& filters)
{
  std::string text;
  for (const TIEDialogFilter& f : filters) {
    if (!text.empty()) text += '|';
    // Two types A and B give "A (*.a)|*.a|B (*.b)|*.b".
    text += f.Caption + '|' + f.Patterns;
  }
  return text;
}

int IEFilterIndexOf(const std::vector<TIEDialogFilter>& filters, const std::string& ext)
{
  // Split the lower-cased list text at every "|" and test the pattern items 1, 3, 5 ...
  const std::string text = Lower(IEFilterText(filters));
  const std::string needle = "*" + Lower(ext);
  size_t start = 0;
  for (int item = 0;; ++item) {
    const size_t end = text.find('|', start);
    // Even items are captions and odd items are pattern lists; the needle may match anywhere
    // inside a list.
    if (item % 2 == 1 && text.substr(start, end == std::string::npos ? std::string::npos : end - start).find(needle) !=
                             std::string::npos)
      return (item + 1) / 2;
    if (end == std::string::npos) return 1;
    start = end + 1;
  }
}

int FilterIndexOf(const std::string& Ext)
{
  // The save list is built afresh on each call, so it follows whichever codecs are installed.
  return IEFilterIndexOf(IESaveDialogFilters(), Ext);
}

std::string IEFilterMainExt(const TIEDialogFilter& filter)
{
  const std::string first = filter.Patterns.substr(0, filter.Patterns.find(';'));
  // "*.png;*.apng" gives ".png"; a first pattern that does not start with "*." gives empty.
  const std::string ext = first.rfind("*.", 0) == 0 ? first.substr(1) : std::string();
  return ext == ".*" ? std::string() : ext;
}

std::string AddDefaultExt(const std::string& FileName, const std::string& Ext)
{
  // Whatever IEExtractFileExt finds as an extension is kept, whatever it is.
  if (!IEExtractFileExt(FileName).empty()) return FileName;
  if (!Ext.empty() && Ext[0] == '.') return FileName + Ext;
  // "photo" with "png" or with ".png" both become "photo.png".
  return FileName + "." + Ext;
}
