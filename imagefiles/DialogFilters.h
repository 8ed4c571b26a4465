// The file-type lists of the open and save picture dialogs, built from the format table, and the
// rules that pick a type and complete a typed name. Plain text; the dialogs themselves are Qt.
#pragma once

#include <string>
#include <vector>

// One file type of a dialog: its caption and its ";"-separated patterns ("*.jpg;*.jpeg").
struct TIEDialogFilter {
  std::string Caption;
  std::string Patterns;
};

// The open dialog's captions that follow the user-interface language.
struct TIEOpenDialogTexts {
  std::string CommonGraphicFiles = "Common Graphic Files";
  std::string AllFiles = "All Files";
  std::string VideoForWindows = "Video for Windows";
};

// The open dialog's types: the common entry, "All Files", one entry per format of the table that
// this program can read, in table order, then "Video for Windows" when the platform has a video
// reader. No other video type is offered, having no reader. Entry 1 is preselected.
std::vector<TIEDialogFilter> IEOpenDialogFilters(const TIEOpenDialogTexts& texts = {});

// The save dialog's types: one entry per format of the table that this program can write, in
// table order.
std::vector<TIEDialogFilter> IESaveDialogFilters();

// The list as one text in which captions and pattern lists alternate, separated by "|".
std::string IEFilterText(const std::vector<TIEDialogFilter>& filters);

// The 1-based number of the save dialog's type to preselect for the extension Ext (dot
// included): the first type whose pattern list contains "*" followed by Ext, compared without
// regard to case; 1 when none does.
int FilterIndexOf(const std::string& Ext);
// FilterIndexOf on any list of types.
int IEFilterIndexOf(const std::vector<TIEDialogFilter>& filters, const std::string& ext);

// The main extension of a type, dot included (".png" for "*.png;..."), empty for "*.*".
std::string IEFilterMainExt(const TIEDialogFilter& filter);

// FileName unchanged when it has an extension; otherwise FileName followed by Ext, with a "."
// between them unless Ext begins with one (an empty Ext leaves a trailing dot).
std::string AddDefaultExt(const std::string& FileName, const std::string& Ext);
