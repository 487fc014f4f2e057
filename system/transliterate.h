// Names for the controller: its character set holds the letters of Western Europe only. A name
// with other characters (a file "Картинка.jpg", "Ωμέγα.png", "写真.jpg") gets a picture name of
// Latin letters: accented Latin letters lose their marks (Ł -> L, ő -> o, Š -> S), Cyrillic and
// Greek letters are spelled out in Latin (Ж -> Zh, Θ -> Th), Japanese kana in Hepburn romaji
// (カメラ -> kamera), full-width forms as their ASCII characters; blanks, dashes and quotation
// marks become '-'. Characters with no spelling (Chinese characters, symbols, bytes of a name that
// is not UTF-8) must still keep two names apart: together they become one short form of six
// letters and digits derived from them alone ("月亮" and "地球" get forms of their own, the same in
// every run), standing where the first of them stood. The files keep their own names.
#pragma once

#include "system/defines/xastring.h"

// The text with every character the controller set lacks replaced as above; the characters it
// holds stay as they are (escapes of the program's 8-bit texts are read as their characters).
XAString TransliterateForController(const XAString &text) noexcept;
