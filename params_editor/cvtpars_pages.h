// The nine pages of the conversion-parameters window. Each page is one table of rows: a check box
// bound to a boolean parameter, an edit field with its spin button bound to one numeric
// parameter, or a plain label or etched line. Positions and sizes are dialog units. The page's
// dialog template is made from its table at compile time, so the controls and their bindings
// cannot drift apart, and the page binds each control, when its window is built, to the value
// handler registered under the parameter's "Converter." path. A page holds no rules of its own:
// format, range, step, enabled state and dependants belong to the parameters.
#pragma once

#include <cstdint>

#include "params/cvpars_info.h"
#include "system/defines/amem.h"
#include "system/defines/harray.h"
#include "values/controls/ldialog.h"

class LBoundControl;
class LCheckbox;
class LEditString;
class LSpin;

enum class PageRowKind : uint8_t { kCheck, kEditSpin, kLabel, kLine };

struct PageRow {
  PageRowKind kind;
  int16_t id;            // check box or edit; -1 for labels and lines
  int16_t spinId;        // the spin of a pair, else 0
  int16_t x, y, cx, cy;  // the check box, label or line; the edit of a pair (40 x 12)
  int16_t spinX, spinY;  // the spin of a pair (8 x 12)
  const char *text;      // caption of a check box or label
  int16_t param;         // CvtParIndex of the bound parameter, or -1

  bool IsBound() const noexcept { return param >= 0; }
};

struct PageTable {
  int32_t templateId;
  const char *caption;  // on the page's caption button
  const char *className;
  const PageRow *rows;
  int32_t rowCount;
  const res::DialogTemplate *dialog;  // made from the rows
};

// The pages in the window's order: General, Import Vector, Trace Bitmap, Anchor Detection,
// Optimization, Overlap Closed Contours, Smart Interpolation, Softblank, Display Parameters.
inline constexpr int32_t kCvtParsPageCount = 9;
extern const PageTable kCvtParsPages[kCvtParsPageCount];

// A page built from its table. Its member controls exist from the window's creation until the
// page is destroyed; destroying them drops their bindings.
class LCvtParsPage : public LDialog {
 public:
  explicit LCvtParsPage(const PageTable &table) noexcept;
  ~LCvtParsPage() override;

  const PageTable &Table() const noexcept { return table_; }
  // The bound control made for a template id (a check box, edit or spin), or null.
  LBoundControl *Control(int32_t id) const;
  // Makes the page window from the table's template inside the container (not yet added to it).
  bool CreateIn(QWidget *container) { return Create(*table_.dialog, container); }

 protected:
  void DoDataExchange() override;
  bool OnInitDialog() override;

 private:
  const PageTable &table_;
  HArray<AMem<LCheckbox>> checks_;
  HArray<AMem<LEditString>> edits_;
  HArray<AMem<LSpin>> spins_;
  bool controlsMade_ = false;
};

class LGeneralDialog : public LCvtParsPage {
 public:
  LGeneralDialog() noexcept;
};
class LImportVectorDialog : public LCvtParsPage {
 public:
  LImportVectorDialog() noexcept;
};
class LTraceBitmapDialog : public LCvtParsPage {
 public:
  LTraceBitmapDialog() noexcept;
};
class LAnchorDetectionDialog : public LCvtParsPage {
 public:
  LAnchorDetectionDialog() noexcept;
};
class LOptimizationDialog : public LCvtParsPage {
 public:
  LOptimizationDialog() noexcept;
};
class LClosedContoursDialog : public LCvtParsPage {
 public:
  LClosedContoursDialog() noexcept;
};
class LSmartInterpolationDialog : public LCvtParsPage {
 public:
  LSmartInterpolationDialog() noexcept;
};
class LSoftblankDialog : public LCvtParsPage {
 public:
  LSoftblankDialog() noexcept;
};
class LDisplayEstimationDialog : public LCvtParsPage {
 public:
  LDisplayEstimationDialog() noexcept;
};

// A new page of the window's page `index` (0..8) in the handle; null when memory runs out or the
// index is out of range.
LCvtParsPage *NewCvtParsPage(int32_t index, AMem<LDialog> &out);
