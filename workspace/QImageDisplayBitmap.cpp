// QImage-backed display bitmaps.
#include "QImageDisplayBitmap.h"

#include <algorithm>
#include <new>
#include <utility>

#include "LargeBlock.h"

void QImageDisplayBitmap::Resize(int width, int height, TIEPixelKind kind)
{
  // Any kind not listed is stored as three bytes per pixel in blue, green, red order.
  QImage::Format format = QImage::Format_BGR888;
  switch (kind) {
    case ie1g:
      format = QImage::Format_Mono;
      break;
    case ie8p:
      format = QImage::Format_Indexed8;
      break;
    case ie8g:
    case ie16g:
      format = QImage::Format_Grayscale8;
      break;
    default:
      break;
  }
  // Releases the old pixels before the new ones are allocated, so two pictures are never held at
  // once here.
  m_image = QImage();
  // ie16g is stored as 8-bit grey, so its rows are sized as ie8g rows; a negative height counts as
  // zero rows.
  const int64_t bytes = IERowLength(width, kind == ie16g ? ie8g : kind) * std::max(height, 0);
  if (bytes >= IELargeBlock) {
    // A photo's pixels in 2 MiB pages: a decoder writing them first meets few page faults.
    // The rows are as long as QImage's own (padded to 4 bytes).
    const auto size = static_cast<size_t>(bytes);
    uint8_t* block = IEAllocLarge(size);
    // The cleanup function gets the block and its size. It frees them when the last QImage sharing
    // these pixels goes.
    m_image = QImage(
        block, width, height, static_cast<qsizetype>(bytes / height), format,
        [](void* info) {
          auto* b = static_cast<std::pair<uint8_t*, size_t>*>(info);
          IEFreeLarge(b->first, b->second);
          delete b;
        },
        new std::pair<uint8_t*, size_t>(block, size));
  } else {
    m_image = QImage(width, height, format);
  }
  // Both branches end here, since Qt gives a null image when it cannot allocate.
  if (m_image.isNull()) throw std::bad_alloc();
  if (kind == ie1g) m_image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  // The indexed palette stays all black until SetPalette fills it.
  if (kind == ie8p) m_image.setColorTable(QList<QRgb>(256, qRgb(0, 0, 0)));
}

uint8_t* QImageDisplayBitmap::ScanLine(int y)
{
  return m_image.scanLine(y);
}

int64_t QImageDisplayBitmap::BytesPerLine() const
{
  return m_image.bytesPerLine();
}

void QImageDisplayBitmap::SetPalette(const uint8_t* bgr)
{
  // Only an indexed image has a palette to replace; for the others the call does nothing.
  if (m_image.format() != QImage::Format_Indexed8) return;
  QList<QRgb> table(256);
  // The palette is 256 blue, green, red triples; entry i reads bytes 3i to 3i+2.
  for (int i = 0; i < 256; ++i) table[i] = qRgb(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]);
  m_image.setColorTable(table);
}

void InstallQImageDisplayBitmaps()
{
  IESetDisplayBitmapFactory([] { return std::make_unique<QImageDisplayBitmap>(); });
}
