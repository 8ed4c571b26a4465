// The format table: one record per file format, in dialog and lookup order.
#pragma once

#include <string>
#include <vector>

class TIECodec;

struct TIEFormatRecord {
  std::string Description;  // shown in the dialogs
  std::string Extensions;   // upper case, ";"-separated, the first is the main one
  bool CanRead;
  bool CanWrite;
  const TIECodec* Codec;  // reads and/or writes as the flags say
};

// The table, filled once at start-up and only read afterwards.
const std::vector<TIEFormatRecord>& FormatTable();

// The one video format the reader knows besides the table (".avi", read as its first frame).
// Without a codec the platform has no video reader and the open dialog lists no video entries.
const TIEFormatRecord& VideoFormat();
