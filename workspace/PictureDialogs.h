// The open and save picture dialogs: the file types of the format table and a preview pane.
#pragma once

#include <QString>

class QWidget;

// Lets the user pick a picture to open; empty when cancelled.
QString ExecuteOpenPictureDialog(QWidget* parent);
// Lets the user pick where to save: opens on FileName's folder and name with the type of
// FileName's extension preselected, asks before overwriting and refuses read-only files. A
// name typed without extension gets the selected type's main extension. Empty when cancelled.
QString ExecuteSavePictureDialog(QWidget* parent, const QString& FileName);
// The dialog's file-type filter text for Qt: the caption with the patterns space-separated
// ("JPEG Bitmap (*.jpg *.jpeg *.jpe *.jif)"), since Qt splits a filter's patterns at blanks.
QString QtFilterOf(const std::string& caption);
