// Where a conversion hands its stage images and stage pictures: the stage preview windows. Called
// on the conversion worker thread; the receiver keeps its own references and never lets the
// worker touch a window.
#pragma once

#include <cstdint>
#include <memory>

#include "system/defines/xastring.h"
#include "system/modules/hmem.h"

class LPic;

// The figures of the final picture that the status line of a preview shows.
struct LStageFigures {
  bool singleCount = false;  // show the output-point count alone
  int32_t points = 0;
  int32_t outputPoints = 0;
  float frameRate = 0.0f;  // Hz
};

class IStagePreviewSink {
 public:
  virtual ~IStagePreviewSink() = default;
  // A job begins: the stages of the previous one are forgotten.
  virtual void BeginConversion() = 0;
  virtual void ShowStageImage(int stage, const LHMemPtr &image, const XAString &description) = 0;
  // The picture is shared, never changed after the hand-over.
  virtual void ShowPicture(int stage, std::shared_ptr<const LPic> picture, double extentX,
                           double extentY, const XAString &description,
                           const LStageFigures &figures, bool paletteColours) = 0;
};
