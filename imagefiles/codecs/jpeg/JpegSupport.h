// What the JPEG reader and writers share: libjpeg's error handling by longjmp.
#pragma once

#include <csetjmp>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

// libjpeg's error manager with the jump back to the function that called setjmp, the message of
// the error, and whether the data ended early.
struct TJpegErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
  bool hitEof = false;
};

// Formats the error into its message and jumps back.
[[noreturn]] void JpegErrorExit(j_common_ptr c);
// Warnings that mean lost picture data end the decoding as errors; the end of the file is
// remembered and judged once it is clear whether data was missing.
void JpegEmitMessage(j_common_ptr c, int level);

struct TJpegSourceCoding;
// Reads how the JPEG whose header d has read was coded; false without a quantisation table.
bool JpegCodingOf(jpeg_decompress_struct& d, TJpegSourceCoding& coding);
// Codes like the source after jpeg_set_defaults: its quality, its chroma sampling where the
// components match, its density when it had a JFIF marker.
void JpegApplyCoding(jpeg_compress_struct& c, const TJpegSourceCoding& coding);
