// The format table. A codec joins the system by its line here.
#include "FormatTable.h"

#include <atomic>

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

// A table row's stand-in for a codec that the GUI part installs.
class TGuiCodecSlot : public TIECodec {
 public:
  explicit TGuiCodecSlot(const char* name) : m_name(name) {}
  int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions& options) const override
  {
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
  TIESignature Sniff(const uint8_t* head, size_t size) const override
  {
    const TIECodec* codec = m_codec.load();
    return codec ? codec->Sniff(head, size) : TIESignature::None;
  }
  const TIECodec* Installed() const { return m_codec.load(); }
  void Install(const TIECodec& codec) { m_codec.store(&codec); }

 private:
  const char* m_name;
  std::atomic<const TIECodec*> m_codec{nullptr};
};

// Built on first use: the GUI part installs its codecs from static initialisers of its own.
TGuiCodecSlot& WmfSlot()
{
  static TGuiCodecSlot slot("WMF");
  return slot;
}

TGuiCodecSlot& EmfSlot()
{
  static TGuiCodecSlot slot("EMF");
  return slot;
}

}  // namespace

void IEInstallGuiCodec(const std::string& mainExt, const TIECodec& codec)
{
  if (mainExt == "WMF") WmfSlot().Install(codec);
  if (mainExt == "EMF") EmfSlot().Install(codec);
}

const TIECodec* IEInstalledCodec(const TIEFormatRecord& record)
{
  if (record.Codec == &WmfSlot()) return WmfSlot().Installed();
  if (record.Codec == &EmfSlot()) return EmfSlot().Installed();
  return record.Codec;
}

const std::vector<TIEFormatRecord>& FormatTable()
{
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
  static const TIEFormatRecord record = {"Video for Windows", "AVI", true, false, false, &AviCodec()};
  return record;
}
