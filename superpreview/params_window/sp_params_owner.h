// What the super preview parameter window needs of the preview whose parameters it edits. Kept
// apart from the window's header so that the preview can implement it without the window's
// includes.
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"

class QWidget;

// What the window needs of the preview whose parameters it edits.
class LSuperPreviewParameterOwner {
 public:
  virtual ~LSuperPreviewParameterOwner() = default;
  // The groups of the mask back to the program's defaults; with applyRecording, the parameters
  // stored in an open recording take the place of the defaults in the recording's groups.
  virtual void ResetParameters(bool applyRecording, uint32_t mask) = 0;
  // A parameter file; an empty name asks the user for it. Failures are reported to the user by
  // the owner; the result only says whether it worked.
  virtual bool LoadParameters(const XAString &name) = 0;
  virtual bool SaveParameters(const XAString &name) = 0;
  // The preview's caption (empty: none); the window is titled after it.
  virtual XAString ParameterWindowCaption() const = 0;
  // The window the parameter window belongs to (null: none).
  virtual QWidget *ParameterWindowParent() const = 0;
};
