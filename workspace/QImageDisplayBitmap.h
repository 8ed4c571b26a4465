// The display bitmap of ieTBitmap buffers: a QImage whose rows the buffer addresses directly,
// so a view paints the picture without a copy.
#pragma once

#include <QImage>

#include "IEBitmap.h"

class QImageDisplayBitmap : public TIEDisplayBitmap {
 public:
  // ie24RGB → Format_BGR888, ie8g → Format_Grayscale8, ie8p → Format_Indexed8 with the
  // palette, ie1g → Format_Mono with 1 = white. Throws std::bad_alloc when Qt cannot allocate.
  void Resize(int width, int height, TIEPixelKind kind) override;
  uint8_t* ScanLine(int y) override;
  int64_t BytesPerLine() const override;
  void SetPalette(const uint8_t* bgr256) override;

  // The picture as Qt sees it; shares the pixels.
  const QImage& Image() const { return m_image; }

 private:
  QImage m_image;
};

// Makes every buffer that moves to ieTBitmap storage use a QImageDisplayBitmap.
void InstallQImageDisplayBitmaps();
