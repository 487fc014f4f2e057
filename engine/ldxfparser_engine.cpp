// The converter engine's construction and destruction, and the start values of the importers and
// the path builder that every engine begins with.
#include <cmath>

#include "controller/lcvtconnection.h"
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"

namespace {
// Ticks per second of the time limit (the parameter is in seconds).
constexpr double kTicksPerSecond = 100.0;
constexpr double kDefaultCurveScale = 0.00001;
constexpr double kPsDefaultScale = 0.001953125;  // 1/512
constexpr int32_t kObjectTableGrowBy = 16;
}  // namespace

LDxfParser::LDxfParser(LCvtCtx *context, const char *text)
    : LSimpleParser(text ? text : ""), ctx(context), currentPath(0, kPicGrowBy) {
  // The time limit counts from the start, the controller's connection included; a stop request
  // (this limit too) cuts the connection off at once.
  if (ctx->o_time_limit_en) {
    const int32_t ticks =
        static_cast<int32_t>(std::trunc(ctx->o_time_limit * kTicksPerSecond + 0.5));
    (void)timeLimitEvent.Start(ticks, this, true);
  }
  dspName = ctx->o_dsp_addr_or_name;
  connectionHandle = AcquireCvtConnection(dspName.Text());
  connection = connectionHandle.Get();
  if (!connection) {
    ctx->error.SetOutOfMemory();
    return;
  }
  connection->link.Rearm();  // a pooled connection may have been cut off for an earlier one
  ctx->SetAbortListener(this);
  (void)ConnectDsp();
  ctx->ClearPassCounters();
  frameKnown = false;
  const double unitBox[6] = {-1, 1, -1, 1, -1, 1};
  for (int i = 0; i < 6; ++i) frameBox[i] = unitBox[i];
  boundsKnown = false;
  explicitClip = ctx->o_clip_explicit;
  explicitBox[0] = ctx->o_clip_xmin;
  explicitBox[1] = ctx->o_clip_xmax;
  explicitBox[2] = ctx->o_clip_ymin;
  explicitBox[3] = ctx->o_clip_ymax;
  ResetImport();
}

LDxfParser::~LDxfParser() {
  timeLimitEvent.Cancel();
  ctx->SetAbortListener(nullptr);
  ReturnCvtConnection(connectionHandle);
  connectionHandle.Reset();
  connection = nullptr;
}

void LDxfParser::OnTimer() {
  ctx->timeLimitReached = true;
  ctx->RequestAbort();
}

void LDxfParser::OnAbortRequested() {
  if (connection) connection->link.Cancel();
}

void LDxfParser::ResetImport() {
  ResetPostScriptState();
  (void)objectTable.Reset(0, kObjectTableGrowBy);  // an empty table allocates nothing
  currentPoint = LPicPoint();
  penColor = LPicColor{255, 255, 255, 0};
  brushColor = LPicColor{0, 0, 0, -1};
  curveScale = kDefaultCurveScale;
  hasCurves = false;
  inPathBracket = false;
  clockwiseArcs = false;
  ResetMapping();
}

void LDxfParser::ResetPostScriptState() {
  dscSection = kDscHeader;
  boundingBoxSeen = false;
  pageBodySeen = false;
  psOffsetX = 0.0;
  psOffsetY = 0.0;
  psScaleX = kPsDefaultScale;
  psScaleY = kPsDefaultScale;
  strokeColor = LPicColor{255, 255, 255, 0};
  fillColor = LPicColor{255, 255, 255, 0};
  nonZeroWinding = true;
  group = 0;
  groupUsed = false;
  pathId = 0;
  compoundDepth = 0;
  sourceResolutionX = 0.0;
  sourceResolutionY = 0.0;
  ClearOperands();
  ClearPath();
}
