// PostScript/EPS and PDF writers.
#include "PostScriptCodec.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CodecSupport.h"
#include "codecs/common/CodecIO.h"
#include "codecs/postscript/PageImage.h"

namespace {

std::string Number(double v)
{
  char buf[32];
  // Four decimals, then trailing zeros and a bare point are dropped: 297.5 gives "297.5" and 36
  // gives "36".
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string Decode(const TPageImage& im)
{
  std::string d = "[";
  // One "0 1" pair per component, so RGB gives "[0 1 0 1 0 1]" and samples map directly to colour
  // values.
  for (int c = 0; c < im.components; ++c) d += c ? " 0 1" : "0 1";
  return d + "]";
}

void WritePostScript(const std::string& path, TIEBitmap& picture)
{
  // Alpha is always blended over white here; only the PDF writer keeps a mask.
  const TPageImage im = PreparePageImage(picture, true);
  const TPagePlacement at = PlacePicture(im.width, im.height);
  const bool dct = im.photographic;
  // ASCII85 keeps the data 7-bit, matching the Clean7Bit declaration in the header.
  const std::string data = Ascii85(dct ? DctBytes(im, path) : LzwBytes(im.samples));
  const std::string w = std::to_string(im.width), h = std::to_string(im.height);

  std::string head;
  head += "%!PS-Adobe-3.0 EPSF-3.0\n";
  head += "%%Creator: Iris Mender\n";
  // The integer box is rounded outward, floor below and left and ceil above and right, so it
  // always encloses the exact box given on the next line.
  head += "%%BoundingBox: " + std::to_string(int(std::floor(at.x))) + " " + std::to_string(int(std::floor(at.y))) +
          " " + std::to_string(int(std::ceil(at.x + at.width))) + " " +
          std::to_string(int(std::ceil(at.y + at.height))) + "\n";
  head += "%%HiResBoundingBox: " + Number(at.x) + " " + Number(at.y) + " " + Number(at.x + at.width) + " " +
          Number(at.y + at.height) + "\n";
  head += "%%DocumentMedia: A4 " + Number(at.pageWidth) + " " + Number(at.pageHeight) + " 0 () ()\n";
  head += "%%LanguageLevel: 2\n%%Pages: 1\n%%DocumentData: Clean7Bit\n%%EndComments\n";
  head += "%%Page: 1 1\n";
  head += "save\n10 dict begin\n";
  // The filter reads from the file itself, so the image data that follows the procedure is decoded
  // through it.
  head += "/irisdata currentfile /ASCII85Decode filter def\n";
  head += Number(at.x) + " " + Number(at.y) + " translate\n";
  // Maps the unit square the image operator fills onto the picture's size in points.
  head += Number(at.width) + " " + Number(at.height) + " scale\n";
  head += std::string(im.ColourSpace()) + " setcolorspace\n";
  // The procedure is read whole before it runs, so the data can follow it and the filter can be
  // emptied up to its end marker before the interpreter reads on.
  head += "{ << /ImageType 1 /Width " + w + " /Height " + h + " /BitsPerComponent " + std::to_string(im.bits) +
          " /Decode " + Decode(im) + " /ImageMatrix [" + w + " 0 0 -" + h + " 0 " + h + "] /DataSource irisdata " +
          (dct ? "/DCTDecode" : "/LZWDecode") + " filter >> image irisdata flushfile } exec\n";
  TFileWriter out(path);
  out.Text(head);
  out.Text(data);
  // end and restore balance the dict begin and save written above.
  out.Text("end\nrestore\nshowpage\n%%Trailer\n%%EOF\n");
  out.Close();
}

// Objects of a PDF file, written one after another with the offsets the cross-reference needs.
class PdfFile {
 public:
  // The second line carries four bytes above 127 so that tools treat the file as binary.
  explicit PdfFile(const std::string& path) : m_out(path) { m_out.Text("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"); }
  // Starts object n (numbered from 1, in order).
  void Object(int n, const std::string& body)
  {
    Begin(n);
    m_out.Text(body + "\nendobj\n");
  }
  void Stream(int n, const std::string& dict, const std::vector<uint8_t>& data)
  {
    Begin(n);
    m_out.Text("<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n");
    m_out.Write(data);
    m_out.Text("\nendstream\nendobj\n");
  }
  void Finish(int root, int info)
  {
    const uint64_t xref = m_out.Pos();
    // Entry 0 is the head of the free list. Each object line is exactly 20 bytes: a 10-digit
    // offset, generation 00000, "n", a space and a newline.
    std::string t = "xref\n0 " + std::to_string(m_offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (uint64_t o : m_offsets) {
      char line[24];
      std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(o));
      t += line;
    }
    // /Size counts object 0 as well.
    t += "trailer\n<< /Size " + std::to_string(m_offsets.size() + 1) + " /Root " + std::to_string(root) +
         " 0 R /Info " + std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    m_out.Text(t);
    m_out.Close();
  }

 private:
  void Begin(int n)
  {
    // Objects are numbered from 1, so object n's offset sits at index n-1. The vector grows to n
    // to hold it.
    m_offsets.resize(std::max<size_t>(m_offsets.size(), size_t(n)));
    m_offsets[n - 1] = m_out.Pos();
    m_out.Text(std::to_string(n) + " 0 obj\n");
  }
  TFileWriter m_out;
  std::vector<uint64_t> m_offsets;
};

void WritePdf(const std::string& path, TIEBitmap& picture)
{
  const TPageImage im = PreparePageImage(picture, false);
  const TPagePlacement at = PlacePicture(im.width, im.height);
  const bool dct = im.photographic;
  const bool mask = !im.alpha.empty();
  const std::string size = "/Width " + std::to_string(im.width) + " /Height " + std::to_string(im.height);

  PdfFile pdf(path);
  // Object numbers: 1 is the catalog, 2 the page tree, 3 the page, 4 the content stream, 5 the
  // image, 6 the soft mask when there is alpha, and the info dictionary comes last.
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(at.pageWidth) + " " + Number(at.pageHeight) +
                    "] /Resources << /XObject << /Im0 5 0 R >> /ProcSet [/PDF /ImageB /ImageC] >> /Contents 4 0 R >>");
  // The cm matrix scales the unit square to the picture's size and moves it to its lower-left
  // corner, for example 523 0 0 261.5 36 290.25.
  const std::string content = "q " + Number(at.width) + " 0 0 " + Number(at.height) + " " + Number(at.x) + " " +
                              Number(at.y) + " cm /Im0 Do Q\n";
  pdf.Stream(4, "", std::vector<uint8_t>(content.begin(), content.end()));
  pdf.Stream(5,
             "/Type /XObject /Subtype /Image " + size + " /ColorSpace " + im.ColourSpace() + " /BitsPerComponent " +
                 std::to_string(im.bits) + (dct ? " /Filter /DCTDecode" : " /Filter /FlateDecode") +
                 (mask ? " /SMask 6 0 R" : ""),
             dct ? DctBytes(im, path) : DeflateBytes(im.samples));
  // The soft mask is the alpha plane as 8-bit grey, Flate-compressed, with the same size as the
  // image.
  if (mask)
    pdf.Stream(
        6,
        "/Type /XObject /Subtype /Image " + size + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
        DeflateBytes(im.alpha));
  // The info object takes the first number after the last image object.
  const int info = mask ? 7 : 6;
  pdf.Object(info, "<< /Producer (Iris Mender) >>");
  pdf.Finish(1, info);
}

class TPageCodec : public TIECodec {
 public:
  explicit TPageCodec(bool pdf) : m_pdf(pdf) {}
  int Read(const std::string& path, TIEBitmap&, const TIEReadOptions&) const override
  {
    // Neither kind has a reader; every Read call goes to IEThrowFileError.
    IEThrowFileError(path, m_pdf ? "PDF files cannot be read" : "PostScript files cannot be read");
  }
  void Write(const std::string& path, TIEBitmap& image) const override
  {
    if (m_pdf)
      WritePdf(path, image);
    else
      WritePostScript(path, image);
  }

 private:
  bool m_pdf;
};

}  // namespace

const TIECodec& PsCodec()
{
  // Each of the two functions owns its own function-local static codec, one for PostScript and one
  // for PDF.
  static const TPageCodec codec(false);
  return codec;
}

const TIECodec& PdfCodec()
{
  static const TPageCodec codec(true);
  return codec;
}
