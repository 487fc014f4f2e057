// The bitmap front-ends until the tracer library defines them: each answers as for a bitmap that
// could not be read, never with an empty picture as a success. They are weak, so the tracer's
// definitions take their place as soon as they are linked.
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"

namespace {

bool Unreadable(LCvtCtx &ctx) {
  ctx.error.SetError("Read error (NIL)!", 0);
  return false;
}

}  // namespace

__attribute__((weak)) bool LDxfParser::ImportBmp(const char *, const XAString &) {
  return Unreadable(*ctx);
}
__attribute__((weak)) bool LDxfParser::ImportJpeg(const char *, const XAString &) {
  return Unreadable(*ctx);
}
__attribute__((weak)) bool LDxfParser::ImportPng(const char *, const XAString &) {
  return Unreadable(*ctx);
}
__attribute__((weak)) bool LDxfParser::ImportTiff(const char *, const XAString &) {
  return Unreadable(*ctx);
}
__attribute__((weak)) bool LDxfParser::ImportMetafileAsBitmap(const char *, const XAString &) {
  return Unreadable(*ctx);
}
__attribute__((weak)) bool LDxfParser::ImportGif(const char *, XAString) {
  return Unreadable(*ctx);
}
