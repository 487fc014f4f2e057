// The pages of the super preview's parameter window. Each page kind is one table of rows: a check
// box, an edit field, a spin, a two-axis spin, a push button or a plain label, each but the label
// bound to one parameter. Positions and sizes are dialog units. The page's dialog template is made
// from its table at compile time, so the controls and their bindings cannot drift apart, and the
// page binds every control, when its window is built, to the handler registered under the
// parameter's "SuperPreview." path. A page holds no parameter logic: ranges, steps, enabled states
// and the actions behind the buttons belong to the parameters and to the preview.
#pragma once

#include <cstdint>

#include "system/defines/amem.h"
#include "system/defines/harray.h"
#include "system/defines/xastring.h"
#include "values/controls/ldialog.h"

class LControl;

enum class SpPageRowKind : uint8_t { kCheck, kEdit, kSpin, kSpinXY, kButton, kLabel };

// Row flags.
inline constexpr uint8_t kSpRowReadOnly = 0x1;      // an edit the user cannot type into
inline constexpr uint8_t kSpRowProportional = 0x2;  // a two-axis spin that keeps x : y

struct SpPageRow {
  SpPageRowKind kind;
  int16_t id;            // template id; -1 for labels
  int16_t x, y, cx, cy;  // dialog units
  const char *text;      // caption of a check box, button or label
  const char *param;     // the parameter's "o_" name after the page's prefix (x of a two-axis spin)
  const char *paramY;    // y of a two-axis spin, else null
  uint8_t flags;

  bool IsBound() const noexcept { return kind != SpPageRowKind::kLabel; }
};

struct SpPageTable {
  int32_t templateId;
  const char *caption;  // on the page's caption button ("Background %d" for the layers)
  const char *className;
  const SpPageRow *rows;
  int32_t rowCount;
  const res::DialogTemplate *dialog;  // made from the rows
};

// The four kinds of page: Main, Fog, OpenGL Setup and a background layer.
inline constexpr int32_t kSpPageMain = 0;
inline constexpr int32_t kSpPageFog = 1;
inline constexpr int32_t kSpPageOpenGl = 2;
inline constexpr int32_t kSpPageBackground = 3;
inline constexpr int32_t kSpPageKinds = 4;
extern const SpPageTable kSpParamPages[kSpPageKinds];

// A page built from its table. Its member controls exist from the window's creation until the
// page is destroyed; destroying them drops their bindings.
class LSuperPreviewParamPage : public LDialog {
 public:
  explicit LSuperPreviewParamPage(const SpPageTable &table) noexcept;
  ~LSuperPreviewParamPage() override;

  const SpPageTable &Table() const noexcept { return table_; }
  // The control made at a template id, or null.
  LControl *Control(int32_t id) const;
  // The "o_" name a row binds (its y parameter with `y`): the page's prefix and the row's name.
  XAString ParameterName(const SpPageRow &row, bool y = false) const;
  // Makes the page window from the table's template inside the container (not yet added to it).
  bool CreateIn(QWidget *container) { return Create(*table_.dialog, container); }

 protected:
  void DoDataExchange() override;
  bool OnInitDialog() override;

  XAString prefix_;  // in front of every row's parameter name; empty but on background pages

 private:
  void DestroyControls();

  const SpPageTable &table_;
  HArray<AMem<LControl>> controls_;  // one per row, empty for labels
  bool controlsMade_ = false;
};

class LSuperPreviewParamMainDialog : public LSuperPreviewParamPage {
 public:
  LSuperPreviewParamMainDialog() noexcept;
};

class LSuperPreviewParamFogDialog : public LSuperPreviewParamPage {
 public:
  LSuperPreviewParamFogDialog() noexcept;
};

class LSuperPreviewParamOpenGlDialog : public LSuperPreviewParamPage {
 public:
  LSuperPreviewParamOpenGlDialog() noexcept;
};

// One background layer (0..3, shown as "Background 1" to "Background 4"); its parameters are
// "o_bg<n>_" and a suffix, its switch "o_bg<n>" itself.
class LSuperPreviewParamBgBitmapDialog : public LSuperPreviewParamPage {
 public:
  explicit LSuperPreviewParamBgBitmapDialog(int32_t layer = 0) noexcept;

  // Sets the layer and its prefix; only before the page window is made.
  void SetBitmapIndex(int32_t layer);
  int32_t GetBitmapIndex() const noexcept { return layer_; }

 private:
  int32_t layer_ = 0;
};
