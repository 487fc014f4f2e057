// The view of a stage preview window: one stage image and one laser picture, fitted to the window,
// with zoom, pan, point marks, the stage's caption and a status line.
//
// What to show arrives as a pending state (hand-over operations callable on any thread, under the
// BigLock); the widget takes it over when it next paints. A hand-over from a worker thread only
// swaps references and queues a repaint on the UI thread: it never touches the widget.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "app/previews/stage_model.h"
#include "system/modules/hmem.h"

class QWidget;
class LConverterPreview;

class LConverterPreviewSub {
 public:
  static constexpr uint32_t kGrey = 0x808080;   // 0xRRGGBB
  static constexpr uint32_t kText = 0x78DC37;   // RGB(120, 220, 55)
  static constexpr uint32_t kLines = 0xFF0000;  // RGB(255, 0, 0)

  explicit LConverterPreviewSub(LConverterPreview *window);
  ~LConverterPreviewSub();
  LConverterPreviewSub(const LConverterPreviewSub &) = delete;
  LConverterPreviewSub &operator=(const LConverterPreviewSub &) = delete;

  // Makes the widget as a child of parent; the window calls it once.
  QWidget *CreateWidget(QWidget *parent);
  QWidget *Widget() const { return widget_.data(); }

  // ---- Hand-over operations (any thread) ----
  void SetBitmapStage(const LHMemPtr &image, bool cutBorder, const XAString &caption,
                      const LStageFigures &figures);
  void SetPictureStage(std::shared_ptr<const LPic> picture, double extentX, double extentY,
                       const XAString &caption, bool replace, bool useExtents,
                       const LStageFigures &figures, bool paletteColours);
  void Clear();
  void SetFrameSize(int32_t width, int32_t height, bool cutBorder);
  void SetMarkFlags(bool showPoints, bool showRepeats);
  // Carries out what the window's stage store decided.
  void Apply(const LViewHandOver &handOver);

  // ---- UI thread ----
  double GetZoom() const { return geometry_.zoom; }
  void SetZoom(double factor, int32_t px, int32_t py, bool snap);
  void SetZoomAtCentre(double factor);
  void ZoomIn();
  void ZoomOut();
  void FitToWindow();
  void SetTool(int tool);
  int GetTool() const { return tool_; }
  const LPreviewGeometry &Geometry() const { return geometry_; }

  // The status line of what is shown (after taking over the pending state), without painting.
  XAString StatusText();
  XAString Caption();
  // Takes over the pending state and draws everything into an image of the client size.
  QImage Render(int32_t width, int32_t height);

  // Widget events.
  void OnResize(int32_t width, int32_t height);
  void OnButtonDown(int button, int32_t x, int32_t y);
  void OnButtonUp(int button, int32_t x, int32_t y);
  void OnMouseMove(int32_t x, int32_t y);
  void OnWheel(int32_t delta, int32_t x, int32_t y);
  void Cancel();
  void OnChar(char c);
  // Local files dropped on the view.
  void OnDrop(const std::vector<XAString> &names);

 private:
  struct State {
    LHMemPtr bitmap;
    LRect frame{0, 0, 1000, 1000};
    std::shared_ptr<const LPic> picture;
    LStageFigures figures;
    bool palette = false;
    XAString caption;
  };
  struct RepaintToken {
    QPointer<QWidget> widget;
  };

  void TakeOverPending();
  void QueueRepaint();
  void Invalidate();
  void ChangedZoom();
  void EndPan(bool restore);
  void EndZoomDrag();
  void EndZoomBox();
  void DrawBitmap(class QPainter &p, int32_t cw, int32_t ch);
  void DrawPicture(class QPainter &p, int32_t cw, int32_t ch);

  LConverterPreview *window_;
  QPointer<QWidget> widget_;
  std::shared_ptr<RepaintToken> token_;
  std::atomic<bool> repaintQueued_{false};

  // Guarded by the BigLock.
  State pending_;
  bool pendingSet_ = false;
  bool showPoints_ = false;
  bool showRepeats_ = false;

  // UI thread only.
  State shown_;
  QImage shownImage_;  // the shown bitmap as 32-bit pixels
  int32_t shownImageHandle_ = -1;
  LPreviewGeometry geometry_;
  bool leftDown_ = false, middleDown_ = false;
  int tool_ = 0;
  bool panning_ = false;
  int32_t panX_ = 0, panY_ = 0;
  double panStartX_ = 0, panStartY_ = 0;
  bool zoomDragging_ = false, cursorHidden_ = false;
  int32_t anchorX_ = 0, anchorY_ = 0;
  bool boxActive_ = false;
  int32_t boxX0_ = 0, boxY0_ = 0, boxX1_ = 0, boxY1_ = 0;
};
