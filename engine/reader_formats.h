// The input formats the engine reads, by file-name extension, with the names the file dialogs
// show them under. One table for the "Open Files" filter and for the engine's own check that it
// reads each of them.
#pragma once

#include <string>

struct LReaderFormat {
  const char *name;        // as the file dialog lists it
  const char *extensions;  // ";"-separated, without dot, lower case
};

inline constexpr LReaderFormat kReaderFormats[] = {
    {"Adobe Illustrator (*.ai, *.eps)", "ai;eps"},
    {"Bitmaps (*.bmp)", "bmp;dib;rle"},
    {"JPEG (*.jpg, *.jpeg)", "jpg;jpeg;jfif"},
    {"Portable Network Graphics (*.png)", "png"},
    {"TIFF (*.tif, *.tiff)", "tif;tiff"},
    {"GIF (*.gif)", "gif"},
    {"Windows Metafile (*.wmf)", "wmf"},
    {"Enhanced Metafile (*.emf)", "emf"},
    {"DXF (*.dxf)", "dxf"},
    {"Scalable Vector Graphics (*.svg)", "svg"},
    {"AVI File (*.avi)", "avi"},
    {"Laser Pictures (*.pic)", "pic"},
};

// Whether the engine picks a reader for a file of that extension (without dot). A video is read
// through the frames its list row hands over, which counts here.
bool EngineReadsExtension(const char *extension);

// The "Open Files" filter: "All Known Formats" with every extension above, one entry per format,
// then "All Files"; in the file dialog's "Name|patterns|...||" form.
std::string OpenFilesFilter();
