// The format table. A codec joins the system by its line here.
#include "FormatTable.h"

#include <atomic>
#include <cstring>

#include "CodecSupport.h"
#include "codecs/avi/AviCodec.h"
#include "codecs/bmp/BmpCodec.h"
#include "codecs/gif/GifCodec.h"
#include "codecs/ico/IcoCodec.h"
#include "codecs/jpeg/JpegCodec.h"
#include "codecs/jpeg2000/Jpeg2000Codec.h"
#include "codecs/pcx/PcxCodec.h"
#include "codecs/png/PngCodec.h"
#include "codecs/pnm/PnmCodec.h"
#include "codecs/postscript/PostScriptCodec.h"
#include "codecs/psd/PsdCodec.h"
#include "codecs/raw/RawCodec.h"
#include "codecs/tga/TgaCodec.h"
#include "codecs/tiff/TiffCodec.h"
#include "codecs/wbmp/WbmpCodec.h"

namespace {

// A table row's stand-in for a codec that the GUI part installs. It knows the format's signature
// itself, so a program without the GUI part still tells a metafile by its content.
class TGuiCodecSlot : public TIECodec {
 public:
  // name and sniff must point at storage that outlives the slot, since only the pointers are kept;
  // strength is what Sniff reports when the built-in signature test matches.
  TGuiCodecSlot(const char* name, const char* (*sniff)(const uint8_t*, size_t), TIESignature strength)
      : m_name(name), m_sniff(sniff), m_strength(strength)
  {
  }
  int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions& options) const override
  {
    // The atomic load sees a codec installed from another thread's static initialiser; with none
    // installed yet, the read ends in a file error that names the format.
    const TIECodec* codec = m_codec.load();
    if (!codec) IEThrowFileError(path, std::string("reading ") + m_name + " files needs the GUI library");
    return codec->Read(path, image, options);
  }
  void Write(const std::string& path, TIEBitmap& image) const override
  {
    const TIECodec* codec = m_codec.load();
    if (!codec) IEThrowFileError(path, std::string("writing ") + m_name + " files needs the GUI library");
    codec->Write(path, image);
  }
  // Once a codec is installed it decides alone; before that, the signature function's nullptr
  // result (a match) maps to the row's strength, and any reason text maps to None.
  TIESignature Sniff(const uint8_t* head, size_t size) const override
  {
    const TIECodec* codec = m_codec.load();
    if (codec) return codec->Sniff(head, size);
    return m_sniff(head, size) ? TIESignature::None : m_strength;
  }
  const TIECodec* Installed() const { return m_codec.load(); }
  // Only the address is stored, so the installed codec must live as long as the slot; a second
  // call replaces the first codec.
  void Install(const TIECodec& codec) { m_codec.store(&codec); }

 private:
  const char* m_name;
  const char* (*m_sniff)(const uint8_t*, size_t);
  TIESignature m_strength;
  // Null until Install runs, which is how every method tells an installed slot from an empty one.
  std::atomic<const TIECodec*> m_codec{nullptr};
};

// Built on first use: the GUI part installs its codecs from static initialisers of its own.
TGuiCodecSlot& WmfSlot()
{
  // WMF is Weak, so a WMF-like file named with another extension never switches the reader to WMF,
  // while an EMF header does, because only Strong results change the reader choice.
  static TGuiCodecSlot slot("WMF", IESniffWmf, TIESignature::Weak);
  return slot;
}

TGuiCodecSlot& EmfSlot()
{
  static TGuiCodecSlot slot("EMF", IESniffEmf, TIESignature::Strong);
  return slot;
}

}  // namespace

const char* IESniffWmf(const uint8_t* h, size_t n)
{
  // Both tests need n >= 4, so a file shorter than four bytes is never taken for a metafile.
  const bool placeable = n >= 4 && h[0] == 0xD7 && h[1] == 0xCD && h[2] == 0xC6 && h[3] == 0x9A;
  const bool plain = n >= 4 && (h[0] == 1 || h[0] == 2) && h[1] == 0 && h[2] == 9 && h[3] == 0;
  return placeable || plain ? nullptr : "not a Windows metafile";
}

const char* IESniffEmf(const uint8_t* h, size_t n)
{
  // The header test needs 44 bytes because it compares the four bytes at offsets 40 to 43.
  const bool header = n >= 44 && h[0] == 1 && h[1] == 0 && h[2] == 0 && h[3] == 0;
  return header && std::memcmp(h + 40, " EMF", 4) == 0 ? nullptr : "not an enhanced metafile";
}

void IEInstallGuiCodec(const std::string& mainExt, const TIECodec& codec)
{
  // The comparison is case-sensitive and unmatched extensions are ignored silently, so "wmf"
  // installs nothing.
  if (mainExt == "WMF") WmfSlot().Install(codec);
  if (mainExt == "EMF") EmfSlot().Install(codec);
}

const TIECodec* IEInstalledCodec(const TIEFormatRecord& record)
{
  // Rows are matched by the slot's address; calling WmfSlot() here also builds the slot if nothing
  // has installed yet.
  if (record.Codec == &WmfSlot()) return WmfSlot().Installed();
  if (record.Codec == &EmfSlot()) return EmfSlot().Installed();
  return record.Codec;
}

const std::vector<TIEFormatRecord>& FormatTable()
{
  // Built once on first call; lookups take the first row whose list holds the extension, so row
  // order decides between rows that share an extension.
  static const std::vector<TIEFormatRecord> table = {
      {"TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, false, &TiffCodec()},
      {"CompuServe Bitmap", "GIF", true, true, false, &GifCodec()},
      {"JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, false, &JpegCodec()},
      {"PaintBrush", "PCX", true, true, false, &PcxCodec()},
      {"Windows Bitmap", "BMP;DIB;RLE", true, true, false, &BmpCodec()},
      {"Windows Icon", "ICO", true, true, false, &IcoCodec()},
      {"Windows Cursor", "CUR", true, false, false, &CurCodec()},
      {"Portable Network Graphics", "PNG", true, true, false, &PngCodec()},
      {"Windows Metafile", "WMF", true, false, true, &WmfSlot()},
      {"Enhanced Windows Metafile", "EMF", true, false, true, &EmfSlot()},
      {"Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, false, &TgaCodec()},
      {"Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true, false, &PnmCodec()},
      {"Wireless Bitmap", "WBMP", true, true, false, &WbmpCodec()},
      {"JPEG2000", "JP2", true, true, false, &Jp2Codec()},
      {"JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, false, &J2kCodec()},
      {"PostScript Level 2", "PS;EPS", false, true, false, &PsCodec()},
      {"Adobe PDF", "PDF", false, true, false, &PdfCodec()},
      {"Multipage PCX", "DCX", true, true, false, &DcxCodec()},
      {"Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", true, false, false, &RawCodec()},
      {"Photoshop PSD", "PSD", true, true, false, &PsdCodec()},
  };
  return table;
}

const TIEFormatRecord& VideoFormat()
{
  // Kept outside the table, so extension lookups through the table never return the AVI record and
  // callers check it separately.
  static const TIEFormatRecord record = {"Video for Windows", "AVI", true, false, false, &AviCodec()};
  return record;
}
