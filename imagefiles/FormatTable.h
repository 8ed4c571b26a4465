// The format table: one record per file format, in dialog and lookup order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TIECodec;

struct TIEFormatRecord {
  std::string Description;  // shown in the dialogs
  std::string Extensions;   // upper case, ";"-separated, the first is the main one
  bool CanRead;
  bool CanWrite;
  bool NeedsGui;          // the codec draws with the GUI library and lives outside the Qt-free core
  const TIECodec* Codec;  // reads and/or writes as the flags say
};

// The table, filled once at start-up and only read afterwards.
const std::vector<TIEFormatRecord>& FormatTable();

// Puts codec behind the table's row that needs the GUI library and whose main extension is
// mainExt (upper case). The GUI part calls it while the program's modules initialise; until then
// reading such a row's format fails with an error saying so.
void IEInstallGuiCodec(const std::string& mainExt, const TIECodec& codec);
// The signatures of the GUI rows' formats (Windows and enhanced metafiles): nullptr when head
// (size bytes) starts like one, else why not.
const char* IESniffWmf(const uint8_t* head, size_t size);
const char* IESniffEmf(const uint8_t* head, size_t size);
// The codec that does the row's work: Codec itself, or for a GUI row the installed codec
// (nullptr while none is).
const TIECodec* IEInstalledCodec(const TIEFormatRecord& record);

// The one video format the reader knows besides the table (".avi", read as its first frame).
// Without a codec the platform has no video reader and the open dialog lists no video entries.
const TIEFormatRecord& VideoFormat();
