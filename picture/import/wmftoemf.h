// Windows metafiles as enhanced metafiles: the metafile roads import only the enhanced form.
#pragma once

#include "system/defines/xastring.h"

class LCvtCtx;

// The bytes of an enhanced metafile equivalent to the Windows metafile (with or without placeable
// header); the empty string when the bytes are not a readable Windows metafile, and then `why`
// (when given) says in words what is wrong: too short, a header of another type or size, or a
// record before the end record too small to be one (its number and place given). A Windows
// metafile cut short gives an enhanced metafile without its end-of-file record, cut short in turn.
// With a conversion context, the translation is held to its budget (picture/engine/budget.h): a
// region is written out again for every selection of it, and the import draws it again each time,
// so each selection's rectangles take the budget's memory and work; one it cannot pay refuses the
// file with the budget's text.
XAString WmfToEmf(const XAString &wmf, XAString *why = nullptr, const LCvtCtx *context = nullptr);
// True when the bytes begin with an enhanced-metafile header record.
bool IsEmfData(const XAString &bytes);
// A string holding exactly the n bytes at data, NUL bytes included; empty when memory runs out.
XAString BytesAsString(const char *data, int n);
