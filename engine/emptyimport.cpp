#include "engine/emptyimport.h"

#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"

bool IsBlankJob(const XAString &jobData) {
  if (jobData.IsEmpty()) return false;
  const char *text = jobData.Text();
  for (int i = 0; i < jobData.Length(); ++i) {
    const char c = text[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

bool RefuseEmptyImport(LCvtCtx &ctx, const LDxfParser &engine, VectorImport kind) {
  if (ctx.error.IsError() || ctx.abortFlag || engine.pic.pointCount > 0) return false;
  XAString why("Nothing to draw: ");
  switch (kind) {
    case VectorImport::kDxf:
      if (engine.skippedEntityKinds.IsEmpty()) {
        why.AppendText("the drawing's ENTITIES section holds no entity!");
      } else {
        why.AppendText("the drawing's entities (");
        why.Append(engine.skippedEntityKinds);
        why.AppendText(") were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!");
      }
      break;
    case VectorImport::kPostScript:
      if (engine.pageBodySeen) {
        why.AppendText(
            "the page paints no path with the Illustrator operators that are read (or only in "
            "omitted colours)!");
      } else {
        why.AppendText(
            "the file has no \"%%EndSetup\" line (nor \"%%EndProlog\"), after which an Illustrator "
            "page body is read!");
      }
      break;
    case VectorImport::kMetafile:
      why.AppendText(
          "no shape of the metafile gave a point (records that are not read, no pen, or an "
          "omitted colour)!");
      break;
  }
  ctx.error.SetError(why.Text(), 0);
  return true;
}
