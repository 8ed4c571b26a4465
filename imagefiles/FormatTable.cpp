// The format table. A codec joins the system by its line here.
#include "FormatTable.h"

#include "codecs/avi/AviCodec.h"
#include "codecs/bmp/BmpCodec.h"
#include "codecs/gif/GifCodec.h"
#include "codecs/ico/IcoCodec.h"
#include "codecs/jpeg/JpegCodec.h"
#include "codecs/jpeg2000/Jpeg2000Codec.h"
#include "codecs/metafile/MetafileCodec.h"
#include "codecs/pcx/PcxCodec.h"
#include "codecs/png/PngCodec.h"
#include "codecs/pnm/PnmCodec.h"
#include "codecs/postscript/PostScriptCodec.h"
#include "codecs/psd/PsdCodec.h"
#include "codecs/raw/RawCodec.h"
#include "codecs/tga/TgaCodec.h"
#include "codecs/tiff/TiffCodec.h"
#include "codecs/wbmp/WbmpCodec.h"

const std::vector<TIEFormatRecord>& FormatTable()
{
  static const std::vector<TIEFormatRecord> table = {
      {"TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, &TiffCodec()},
      {"CompuServe Bitmap", "GIF", true, true, &GifCodec()},
      {"JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, &JpegCodec()},
      {"PaintBrush", "PCX", true, true, &PcxCodec()},
      {"Windows Bitmap", "BMP;DIB;RLE", true, true, &BmpCodec()},
      {"Windows Icon", "ICO", true, true, &IcoCodec()},
      {"Windows Cursor", "CUR", true, false, &CurCodec()},
      {"Portable Network Graphics", "PNG", true, true, &PngCodec()},
      {"Windows Metafile", "WMF", true, false, &WmfCodec()},
      {"Enhanced Windows Metafile", "EMF", true, false, &EmfCodec()},
      {"Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, &TgaCodec()},
      {"Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true, &PnmCodec()},
      {"Wireless Bitmap", "WBMP", true, true, &WbmpCodec()},
      {"JPEG2000", "JP2", true, true, &Jp2Codec()},
      {"JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, &J2kCodec()},
      {"PostScript Level 2", "PS;EPS", false, true, &PsCodec()},
      {"Adobe PDF", "PDF", false, true, &PdfCodec()},
      {"Multipage PCX", "DCX", true, true, &DcxCodec()},
      {"Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", true, false, &RawCodec()},
      {"Photoshop PSD", "PSD", true, true, &PsdCodec()},
  };
  return table;
}

const TIEFormatRecord& VideoFormat()
{
  static const TIEFormatRecord record = {"Video for Windows", "AVI", true, false, &AviCodec()};
  return record;
}
