// The engine's entry into the pipeline: the engine's picture, context and the facts the pipeline
// takes from it.
#include "picture/ldxfparser.h"
#include "pipeline/pipeline.h"

bool LDxfParser::ProcessPicture(bool vectorSource, bool fillsPossible) {
  LPipelineSource source;
  source.frameKnown = frameKnown;
  for (int k = 0; k < 6; ++k) source.frameBox[k] = frameBox[k];
  source.explicitClip = explicitClip;
  for (int k = 0; k < 4; ++k) source.explicitBox[k] = explicitBox[k];
  source.sourceResolutionX = sourceResolutionX;
  source.sourceResolutionY = sourceResolutionY;
  LPipelineEnv env;
  env.observer = ctx->stepObserver;
  return ::ProcessPicture(pic, *ctx, source, vectorSource, fillsPossible, env);
}
