// Page writers: PostScript Level 2 (also a valid EPS) and PDF 1.4, one page with the picture.
#pragma once

#include "Codec.h"

// Writes one A4 page in PostScript Level 2 that is at the same time an encapsulated PostScript
// file (EPSF-3.0) whose bounding box is the picture's place on the page, so the one writer serves
// both extensions. Photographs are embedded with DCT, other pictures losslessly with LZW; alpha
// is blended over white. No reader.
const TIECodec& PsCodec();
// Writes a one-page PDF 1.4 with the picture as an image XObject, DCT-compressed for photographs,
// Flate otherwise, alpha as a soft mask. No reader.
const TIECodec& PdfCodec();
