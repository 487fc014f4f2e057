// Windows metafiles as enhanced metafiles: the metafile roads import only the enhanced form.
#pragma once

#include "system/defines/xastring.h"

// The bytes of an enhanced metafile equivalent to the Windows metafile (with or without placeable
// header); the empty string when the bytes are not a readable Windows metafile. A Windows metafile
// cut short gives an enhanced metafile without its end-of-file record, cut short in turn.
XAString WmfToEmf(const XAString &wmf);
// True when the bytes begin with an enhanced-metafile header record.
bool IsEmfData(const XAString &bytes);
// A string holding exactly the n bytes at data, NUL bytes included; empty when memory runs out.
XAString BytesAsString(const char *data, int n);
