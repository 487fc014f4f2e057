// The rule that an import which gives no point is a failure, not an empty frame: a drawing whose
// contents all lie in forms the importer reads past would otherwise look converted.
#pragma once

#include "system/defines/xastring.h"

class LCvtCtx;
class LDxfParser;

enum class VectorImport { kDxf, kPostScript, kMetafile };

// A job of nothing but white space asks for an empty picture on purpose (the blank output of the
// live display).
bool IsBlankJob(const XAString &jobData);

// When the import succeeded but left the engine's picture without a point, stores why in the
// context's error record and returns true. An abort or an earlier failure is left as it is.
bool RefuseEmptyImport(LCvtCtx &ctx, const LDxfParser &engine, VectorImport kind);
