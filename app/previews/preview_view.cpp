// The stage preview view: pending and shown state, geometry, mouse tools and painting.
#include "app/previews/preview_view.h"

#include <algorithm>
#include <cmath>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QCursor>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QWidget>

#include "app/previews/preview_window.h"
#include "picture/bitmap/lhbitmap.h"
#include "picture/drawcontext.h"
#include "picture/lpic.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_thread.h"
#include "system/lmutex.h"

namespace {

// Takes red from the high byte, the reverse of the pen colours below: 0xFF0000 is red here, while
// as 0x00BBGGRR it would be blue.
QColor Colour(uint32_t rgb) {
  return QColor(static_cast<int>((rgb >> 16) & 255), static_cast<int>((rgb >> 8) & 255),
                static_cast<int>(rgb & 255));
}

// The picture's lines and marks through a painter; colours arrive as 0x00BBGGRR.
class LPainterDrawContext : public LDrawContext {
 public:
  explicit LPainterDrawContext(QPainter &p) : p_(p) {}
  // Returns the colour selected before, so that a caller can put it back; before the first call
  // that is 0.
  uint32_t SelectPen(uint32_t colorRef) override {
    const uint32_t old = pen_;
    pen_ = colorRef;
    p_.setPen(QPen(plat::ui::ToQColor(colorRef), 1));
    return old;
  }
  void MoveTo(int x, int y) override {
    x_ = x;
    y_ = y;
  }
  // The end of each line is kept as the start of the next: MoveTo(0, 0), LineTo(5, 0), LineTo(5,
  // 5) draws two joined lines.
  void LineTo(int x, int y) override {
    p_.drawLine(x_, y_, x, y);
    x_ = x;
    y_ = y;
  }

 private:
  QPainter &p_;
  uint32_t pen_ = 0;
  int x_ = 0, y_ = 0;
};

// A cut takes one pixel off each side: an image of 100 x 80 gets the frame {1, 1, 99, 79}, which
// is 98 x 78.
LRect FrameOfImage(int32_t w, int32_t h, bool cut) {
  return cut ? LRect{1, 1, w - 1, h - 1} : LRect{0, 0, w, h};
}

// The bitmap as a 32-bit image (a copy: the view keeps it while the stage may be replaced).
QImage ToQImage(const LHMemPtr &image) {
  if (image.IsNone()) return QImage();
  const LHMemPtr rgb = image.As<LHBitmap>()->ToRgb32();
  if (rgb.IsNone()) return QImage();
  const auto *b = rgb.As<LHBitmap>();
  const LHMemPtr pixels(LHMem::FromHandle(b->pixels));
  if (pixels.IsNone() || b->width <= 0 || b->height <= 0) return QImage();
  // QImage wants bytes per line, hence the doubled stride. It only borrows the pixel memory, which
  // belongs to the local rgb, so without copy() the result would point at memory that may be gone
  // after the return.
  return QImage(static_cast<const uchar *>(pixels.Get()), b->width, b->height, b->stride * 2,
                QImage::Format_RGB32)
      .copy();
}

// The Qt side of the view: it turns events into calls on LConverterPreviewSub and paints what
// Render returns. Its Qt parent may keep it alive longer than the view, so each handler tests
// view_, which Detach clears.
class LPreviewViewWidget : public QWidget {
 public:
  LPreviewViewWidget(LConverterPreviewSub *view, QWidget *parent) : QWidget(parent), view_(view) {
    // Qt need not erase the background first, since the buffer from Render covers the whole
    // widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setMinimumSize(12, 12);
    // Files dropped here join the list's selected row, as on the list view.
    setAcceptDrops(true);
  }
  void Detach() { view_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent *) override {
    if (!view_) return;
    // Render also takes over the pending stage, so a repaint request is enough to bring new data
    // to the screen.
    const QImage buffer = view_->Render(width(), height());
    QPainter p(this);
    if (!buffer.isNull()) p.drawImage(0, 0, buffer);
  }
  void resizeEvent(QResizeEvent *) override {
    if (view_) view_->OnResize(width(), height());
  }
  // 1 is left, 2 middle, 3 right; other buttons become 0, which OnButtonDown and OnButtonUp
  // ignore.
  static int Button(Qt::MouseButton b) {
    return b == Qt::LeftButton ? 1 : b == Qt::MiddleButton ? 2 : b == Qt::RightButton ? 3 : 0;
  }
  void mousePressEvent(QMouseEvent *e) override {
    if (view_) view_->OnButtonDown(Button(e->button()), e->position().x(), e->position().y());
  }
  void mouseReleaseEvent(QMouseEvent *e) override {
    if (view_) view_->OnButtonUp(Button(e->button()), e->position().x(), e->position().y());
  }
  void mouseMoveEvent(QMouseEvent *e) override {
    if (view_) view_->OnMouseMove(e->position().x(), e->position().y());
  }
  void wheelEvent(QWheelEvent *e) override {
    if (view_) view_->OnWheel(e->angleDelta().y(), e->position().x(), e->position().y());
    e->accept();
  }
  void dragEnterEvent(QDragEnterEvent *e) override { dragMoveEvent(e); }
  void dragMoveEvent(QDragMoveEvent *e) override {
    if (view_ && e->mimeData()->hasUrls()) {
      e->setDropAction(Qt::CopyAction);
      e->accept();
    } else {
      e->ignore();
    }
  }
  void dropEvent(QDropEvent *e) override {
    std::vector<XAString> names;
    // Only local files count; other data is accepted and ignored.
    for (const QUrl &url : e->mimeData()->urls()) {
      const XAString name = plat::ui::LocalFileOf(url);
      if (!name.IsEmpty()) names.push_back(name);
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
    if (view_ && !names.empty()) view_->OnDrop(names);
  }
  void keyPressEvent(QKeyEvent *e) override {
    if (!view_) return;
    if (e->key() == Qt::Key_Escape) {
      view_->Cancel();
      return;
    }
    const QString text = e->text();
    // A single ASCII character counts as handled even when OnChar has no use for it; other keys go
    // on to QWidget and from there to the parent.
    if (text.size() == 1 && text[0].unicode() < 128) {
      view_->OnChar(static_cast<char>(text[0].unicode()));
      return;
    }
    QWidget::keyPressEvent(e);
  }

 private:
  LConverterPreviewSub *view_;
};

}  // namespace

LConverterPreviewSub::LConverterPreviewSub(LConverterPreview *window)
    : window_(window), token_(std::make_shared<RepaintToken>()) {}

// A widget that is still there is told to forget this view, or its next event would call into a
// destroyed object.
LConverterPreviewSub::~LConverterPreviewSub() {
  if (widget_) static_cast<LPreviewViewWidget *>(widget_.data())->Detach();
}

void LConverterPreviewSub::OnDrop(const std::vector<XAString> &names) {
  if (window_) window_->OnDroppedFiles(names);
}

QWidget *LConverterPreviewSub::CreateWidget(QWidget *parent) {
  auto *w = new LPreviewViewWidget(this, parent);
  widget_ = w;
  // The token lets a repaint posted from another thread find the widget without going through this
  // view.
  token_->widget = w;
  geometry_.clientWidth = w->width();
  geometry_.clientHeight = w->height();
  return w;
}

// ---- Hand-over ----

void LConverterPreviewSub::QueueRepaint() {
  // Widgets may be touched on the UI thread only; a call from any other thread posts the update
  // instead.
  if (plat::ui::IsUiThread()) {
    if (widget_) widget_->update();
    return;
  }
  // One queued repaint at a time; the UI thread reads the newest pending state anyway.
  if (repaintQueued_.exchange(true)) return;
  std::weak_ptr<RepaintToken> weak = token_;
  // A plain pointer into this view. The posted call uses it only after the weak token has locked;
  // once the view has released its token, the call returns without touching it.
  std::atomic<bool> *queued = &repaintQueued_;
  if (!plat::ui::PostToUiThread([weak, queued] {
        auto token = weak.lock();
        if (!token) return;
        // Cleared before the update, so that a stage handed over from now on queues a repaint of
        // its own. If the post itself fails, the flag is cleared too, or no later repaint would
        // ever be queued.
        queued->store(false);
        if (token->widget) token->widget->update();
      }))
    repaintQueued_ = false;
}

// Changes only the pending state, under BigLock. An image replaces the picture and sets the frame;
// an empty image releases the bitmap but leaves picture and frame as they were. Caption and
// figures are replaced in both cases.
void LConverterPreviewSub::SetBitmapStage(const LHMemPtr &image, bool cutBorder,
                                          const XAString &caption, const LStageFigures &figures) {
  {
    LMutexGuard guard(BigLock);
    if (!image.IsNone()) {
      const auto *b = image.As<LHBitmap>();
      pending_.bitmap = image;
      pending_.frame = FrameOfImage(b->width, b->height, cutBorder);
      pending_.picture.reset();
      pending_.palette = false;
    } else {
      pending_.bitmap.Release();
    }
    pending_.caption = caption;
    pending_.figures = figures;
    pendingSet_ = true;
  }
  QueueRepaint();
}

// With replace false the pending bitmap and frame stay, and the picture is drawn over them.
// useExtents counts only together with replace; without it the earlier frame is kept.
void LConverterPreviewSub::SetPictureStage(std::shared_ptr<const LPic> picture, double extentX,
                                           double extentY, const XAString &caption, bool replace,
                                           bool useExtents, const LStageFigures &figures,
                                           bool paletteColours) {
  {
    LMutexGuard guard(BigLock);
    pending_.picture = std::move(picture);
    pending_.figures = figures;
    pending_.palette = paletteColours;
    if (replace) {
      // The frame is in thousandths of the extents, cut to whole numbers: an extent of 1.2345
      // gives 1234.
      if (useExtents)
        pending_.frame = LRect{0, 0, static_cast<int32_t>(std::trunc(extentX * 1000)),
                               static_cast<int32_t>(std::trunc(extentY * 1000))};
      pending_.bitmap.Release();
    }
    pending_.caption = caption;
    pendingSet_ = true;
  }
  QueueRepaint();
}

// The frame is left alone, so the geometry keeps its image size until the next stage brings
// another.
void LConverterPreviewSub::Clear() {
  {
    LMutexGuard guard(BigLock);
    pending_.bitmap.Release();
    pending_.picture.reset();
    pending_.figures = LStageFigures();
    pending_.palette = false;
    pending_.caption = XAString();
    pendingSet_ = true;
  }
  QueueRepaint();
}

// Keeps the frame's left and top and changes only its size: with left at 1, a width of 100 with
// cut border gives right = 1 + 98 = 99. No repaint is requested; the size is taken over with the
// next one.
void LConverterPreviewSub::SetFrameSize(int32_t width, int32_t height, bool cutBorder) {
  LMutexGuard guard(BigLock);
  const LRect f = FrameOfImage(width, height, cutBorder);
  pending_.frame.right = pending_.frame.left + (f.right - f.left);
  pending_.frame.bottom = pending_.frame.top + (f.bottom - f.top);
  pendingSet_ = true;
}

// These flags are not part of the pending state: DrawPicture reads them directly, under the same
// lock. The caller has to see to the repaint.
void LConverterPreviewSub::SetMarkFlags(bool showPoints, bool showRepeats) {
  LMutexGuard guard(BigLock);
  showPoints_ = showPoints;
  showRepeats_ = showRepeats;
}

void LConverterPreviewSub::Apply(const LViewHandOver &h) {
  using Kind = LViewHandOver::Kind;
  switch (h.kind) {
    case Kind::kNothing:
      break;
    case Kind::kImage:
      SetBitmapStage(h.image, h.cutBorder, h.caption, h.figures);
      break;
    case Kind::kImageAndPicture:
      // The image must go first: SetBitmapStage drops the pending picture, while SetPictureStage
      // with replace false keeps the bitmap.
      SetBitmapStage(h.image, h.cutBorder, h.caption, h.figures);
      SetPictureStage(h.picture, h.extentX, h.extentY, h.caption, false, false, h.figures,
                      h.paletteColours);
      break;
    case Kind::kPicture:
      SetPictureStage(h.picture, h.extentX, h.extentY, h.caption, h.replace, h.useExtents,
                      h.figures, h.paletteColours);
      break;
    case Kind::kClear:
      Clear();
      break;
    case Kind::kFrameSize:
      SetFrameSize(h.frameWidth, h.frameHeight, h.cutBorder);
      break;
  }
}

// Copies the pending state to shown_ in one step under the lock, so that painting can use shown_
// without holding it. pending_ keeps its contents, because later calls such as SetFrameSize change
// only parts of it.
void LConverterPreviewSub::TakeOverPending() {
  LMutexGuard guard(BigLock);
  if (!pendingSet_) return;
  shown_ = pending_;
  pendingSet_ = false;
  geometry_.frame = shown_.frame;
}

// ---- Zoom and tools ----

void LConverterPreviewSub::Invalidate() {
  if (widget_) widget_->update();
}

void LConverterPreviewSub::ChangedZoom() {
  if (window_) window_->UpdateZoomText();
}

// Repaints only when the geometry reports a change, but refreshes the zoom text every time.
void LConverterPreviewSub::SetZoom(double factor, int32_t px, int32_t py, bool snap) {
  if (geometry_.SetZoom(factor, px, py, snap)) Invalidate();
  ChangedZoom();
}

void LConverterPreviewSub::SetZoomAtCentre(double factor) {
  SetZoom(factor, geometry_.clientWidth / 2, geometry_.clientHeight / 2, false);
}

void LConverterPreviewSub::ZoomIn() {
  SetZoom(LPreviewGeometry::NextZoomIn(geometry_.zoom), geometry_.clientWidth / 2,
          geometry_.clientHeight / 2, true);
}

void LConverterPreviewSub::ZoomOut() {
  SetZoom(LPreviewGeometry::NextZoomOut(geometry_.zoom), geometry_.clientWidth / 2,
          geometry_.clientHeight / 2, true);
}

void LConverterPreviewSub::FitToWindow() {
  geometry_.FitToWindow();
  Invalidate();
  ChangedZoom();
}

// With restore the picture goes back to where the pan began (Cancel); without it the offset
// reached stays (button released, tool changed).
void LConverterPreviewSub::EndPan(bool restore) {
  if (!panning_) return;
  panning_ = false;
  if (restore) geometry_.SetOffset(panStartX_, panStartY_);
  if (widget_) {
    widget_->releaseMouse();
    widget_->unsetCursor();
  }
  Invalidate();
}

void LConverterPreviewSub::EndZoomDrag() {
  if (!zoomDragging_) return;
  zoomDragging_ = false;
  // A drag that never left the dead zone in OnMouseMove has not hidden the pointer, so there is
  // nothing to show again.
  if (cursorHidden_) plat::ui::ShowPointer();
  cursorHidden_ = false;
  if (widget_) widget_->releaseMouse();
}

void LConverterPreviewSub::EndZoomBox() {
  if (!boxActive_) return;
  boxActive_ = false;
  if (widget_) widget_->releaseMouse();
  Invalidate();
}

// Tool 0 pans, 1 zooms by dragging, 2 draws a zoom box. Gestures of the other tools are ended
// first, since they hold the mouse grab. Asking for the current tool only refreshes the buttons.
void LConverterPreviewSub::SetTool(int tool) {
  if (tool == 1 && tool_ != 1) {
    EndPan(false);
    EndZoomBox();
    tool_ = 1;
    if (widget_) widget_->setCursor(Qt::SizeVerCursor);
  } else if (tool == 2 && tool_ != 2) {
    EndPan(false);
    EndZoomDrag();
    tool_ = 2;
    if (widget_) widget_->setCursor(Qt::CrossCursor);
  } else if (tool == 0 && tool_ != 0) {
    EndZoomBox();
    EndZoomDrag();
    tool_ = 0;
    if (widget_) widget_->unsetCursor();
  }
  if (window_) window_->UpdateToolButtons();
}

void LConverterPreviewSub::OnResize(int32_t width, int32_t height) {
  geometry_.Resize(width, height);
}

void LConverterPreviewSub::OnButtonDown(int button, int32_t x, int32_t y) {
  if (button == 3) {
    Cancel();
    return;
  }
  if (button == 1) leftDown_ = true;
  if (button == 2) middleDown_ = true;
  if (button != 1 && button != 2) return;
  // Each branch also tests that its gesture is not running yet, so pressing the second button
  // during a drag does not restart it.
  if (tool_ == 0 && !panning_) {
    panning_ = true;
    // Two things are remembered: the offset, for EndPan to restore, and the pointer position, from
    // which the next move is measured.
    panStartX_ = geometry_.offsetX;
    panStartY_ = geometry_.offsetY;
    panX_ = x;
    panY_ = y;
    if (widget_) {
      widget_->grabMouse();
      widget_->setCursor(Qt::ClosedHandCursor);
    }
  } else if (tool_ == 1 && !zoomDragging_ && !cursorHidden_) {
    zoomDragging_ = true;
    anchorX_ = x;
    anchorY_ = y;
    if (widget_) widget_->grabMouse();
  } else if (tool_ == 2 && !boxActive_) {
    boxActive_ = true;
    boxX0_ = boxX1_ = x;
    boxY0_ = boxY1_ = y;
    if (widget_) widget_->grabMouse();
  }
}

void LConverterPreviewSub::OnButtonUp(int button, int32_t, int32_t) {
  if (button == 1) leftDown_ = false;
  if (button == 2) middleDown_ = false;
  // With left and middle both held, the gesture goes on until the second one is released.
  if (leftDown_ || middleDown_) return;
  if (panning_) EndPan(false);
  if (zoomDragging_) EndZoomDrag();
  if (boxActive_) {
    // Zooms before EndZoomBox, whose repaint then shows the new zoom along with the removal of the
    // box.
    if (geometry_.ZoomToBox(boxX0_, boxY0_, boxX1_, boxY1_)) ChangedZoom();
    EndZoomBox();
  }
}

void LConverterPreviewSub::OnMouseMove(int32_t x, int32_t y) {
  if (panning_) {
    if (x != panX_ || y != panY_) {
      geometry_.SetOffset(geometry_.offsetX + (x - panX_), geometry_.offsetY + (y - panY_));
      panX_ = x;
      panY_ = y;
      Invalidate();
    }
  } else if (zoomDragging_) {
    if (!cursorHidden_) {
      // Up to 4 pixels of motion do nothing, so a plain click does not zoom. The move that passes
      // the limit only hides the pointer; zooming starts with the next one.
      if (std::abs(y - anchorY_) > 4) {
        plat::ui::HidePointer();
        cursorHidden_ = true;
      }
      return;
    }
    const int32_t d = anchorY_ - y;
    if (d == 0) return;
    // Where the window system refuses to warp, the motion is measured from where the pointer
    // now is.
    const int32_t zoomY = anchorY_;
    // After a warp the pointer is back on the anchor, so the next d counts only new motion and the
    // drag is not stopped by the screen's edge. zoomY was read before, as this line may move
    // anchorY_.
    if (!plat::ui::WarpPointer(widget_.data(), QPoint(anchorX_, anchorY_))) anchorY_ = y;
    // Upward motion enlarges: 20 pixels up give 1.1 to the power 1, 20 pixels down divide by 1.1.
    SetZoom(geometry_.zoom * std::pow(1.1, d * 0.05), anchorX_, zoomY, true);
  } else if (boxActive_) {
    // The grabbed mouse also reports positions outside the view. The inner max keeps the upper
    // bound at 0 or more in an empty view, as std::clamp requires.
    boxX1_ = std::clamp(x, 0, std::max(0, geometry_.clientWidth - 1));
    boxY1_ = std::clamp(y, 0, std::max(0, geometry_.clientHeight - 1));
    Invalidate();
  }
}

void LConverterPreviewSub::OnWheel(int32_t delta, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= geometry_.clientWidth || y >= geometry_.clientHeight) return;
  // One wheel notch is 120 and multiplies the zoom by 1.1; -120 divides by it, and finer wheels
  // give partial steps.
  SetZoom(geometry_.zoom * std::pow(1.1, delta / 120.0), x, y, true);
}

// Goes back one step per call: a running gesture first, and the tool only when none is running. A
// pan returns to its start, while a zoom drag keeps the zoom reached. With the buttons forgotten,
// their later release ends nothing more.
void LConverterPreviewSub::Cancel() {
  leftDown_ = middleDown_ = false;
  if (panning_)
    EndPan(true);
  else if (boxActive_)
    EndZoomBox();
  else if (zoomDragging_)
    EndZoomDrag();
  else if (tool_ != 0)
    SetTool(0);
}

void LConverterPreviewSub::OnChar(char c) {
  const int32_t cx = geometry_.clientWidth / 2, cy = geometry_.clientHeight / 2;
  if (c == 27) {
    Cancel();
  } else if (c == '+') {
    SetZoom(LPreviewGeometry::NextZoomIn(geometry_.zoom), cx, cy, true);
  } else if (c == '-') {
    SetZoom(LPreviewGeometry::NextZoomOut(geometry_.zoom), cx, cy, true);
  } else if (c == 's') {
    if (tool_ != 2) SetTool(2);
  } else if (c == 'z') {
    if (tool_ != 1) SetTool(1);
  }
}

// ---- Painting ----

XAString LConverterPreviewSub::StatusText() {
  // Taken over here too, so that the text matches the newest stage even before a repaint.
  TakeOverPending();
  return PreviewStatusText(shown_.figures);
}

XAString LConverterPreviewSub::Caption() {
  TakeOverPending();
  return shown_.caption;
}

void LConverterPreviewSub::DrawBitmap(QPainter &p, int32_t cw, int32_t ch) {
  // Converting is needed only when the bitmap's handle changes; repaints while zooming or panning
  // reuse shownImage_.
  if (shown_.bitmap.GetHandle() != shownImageHandle_) {
    shownImage_ = ToQImage(shown_.bitmap);
    shownImageHandle_ = shown_.bitmap.GetHandle();
  }
  p.fillRect(0, 0, cw, ch, Colour(kGrey));
  const LRect r = geometry_.ImageRect();
  if (shownImage_.isNull() || r.right <= r.left || r.bottom <= r.top) return;
  const LRect &f = shown_.frame;
  // Reduced images are scaled smoothly; enlarged ones keep their pixels sharp.
  const bool reduced =
      (r.right - r.left) < (f.right - f.left) || (r.bottom - r.top) < (f.bottom - f.top);
  p.setRenderHint(QPainter::SmoothPixmapTransform, reduced);
  // The source is the frame, not the whole image, so a cut border is left out.
  p.drawImage(QRectF(r.left, r.top, r.right - r.left, r.bottom - r.top), shownImage_,
              QRectF(f.left, f.top, f.right - f.left, f.bottom - f.top));
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

// Draws into a square on the longer side, centred on the image rectangle: 200 x 100 with top at 50
// gives side 200 and st = 50 - 50 = 0. With a bitmap shown the lines go over it; without one the
// grey and black background is painted here.
void LConverterPreviewSub::DrawPicture(QPainter &p, int32_t cw, int32_t ch) {
  const LRect r = geometry_.ImageRect();
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  int32_t sl = r.left, st = r.top, side = w;
  if (w > h) {
    st = r.top - (w - h) / 2;
  } else if (h > w) {
    sl = r.left - (h - w) / 2;
    side = h;
  }
  const bool noBitmap = shown_.bitmap.IsNone();
  if (noBitmap) {
    p.fillRect(0, 0, cw, ch, Colour(kGrey));
    p.fillRect(r.left, r.top, w, h, Qt::black);
  }
  bool points, repeats;
  {
    // The lock covers only the copying of the flags, not the drawing.
    LMutexGuard guard(BigLock);
    points = showPoints_;
    repeats = showRepeats_;
  }
  LPainterDrawContext dc(p);
  shown_.picture->DrawLines(dc, sl, st, side, side, 0x0000FF, false, noBitmap, shown_.palette);
  if (points || repeats)
    shown_.picture->DrawMarks(dc, sl, st, side, side, 0x37DC78, repeats, points);
}

// Paints the whole view into a new buffer, from back to front: background, bitmap, picture, texts,
// zoom box. An empty size gives a null image, which paintEvent does not draw.
QImage LConverterPreviewSub::Render(int32_t cw, int32_t ch) {
  TakeOverPending();
  if (cw <= 0 || ch <= 0) return QImage();
  if (cw != geometry_.clientWidth || ch != geometry_.clientHeight) geometry_.Resize(cw, ch);
  QImage buffer(cw, ch, QImage::Format_RGB32);
  if (buffer.isNull()) return buffer;
  QPainter p(&buffer);
  const bool bitmap = !shown_.bitmap.IsNone();
  const bool picture = static_cast<bool>(shown_.picture);
  if (!bitmap && !picture) p.fillRect(0, 0, cw, ch, Colour(kGrey));
  if (bitmap) DrawBitmap(p, cw, ch);
  if (picture) DrawPicture(p, cw, ch);
  if (bitmap || picture) {
    const XAString status = PreviewStatusText(shown_.figures);
    if (!shown_.caption.IsEmpty() || !status.IsEmpty()) {
      p.setPen(Colour(kText));
      const int textHeight = p.fontMetrics().height();
      const int ascent = p.fontMetrics().ascent();
      p.drawText(3, 1 + ascent, plat::ui::FromAnsi(shown_.caption));
      // drawText takes the baseline, hence the ascent. With ch 100, text height 16 and ascent 12
      // the caption's baseline is at 13 and the status line's at 95, one pixel clear of the lower
      // edge.
      p.drawText(3, ch - textHeight - 1 + ascent, plat::ui::FromAnsi(status));
    }
  }
  if (boxActive_) {
    // XOR with white inverts what lies below, so the box shows on dark and light parts alike. It
    // needs no erasing, as each Render starts a new buffer.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(QPen(Qt::white, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    // The box may be dragged in any direction: from (50, 40) to (10, 60) it is drawn at (10, 40)
    // with size 40 x 20.
    const int32_t l = std::min(boxX0_, boxX1_), t = std::min(boxY0_, boxY1_);
    p.drawRect(l, t, std::abs(boxX1_ - boxX0_), std::abs(boxY1_ - boxY0_));
  }
  return buffer;
}
