// Spin controls: owner-drawn buttons that change named values by mouse gestures. LSpin steps one
// value: a click on its upper or lower half steps up or down, holding repeats (every 40 ms after
// half a second), and a vertical drag changes the value continuously with the pointer hidden and
// held at the centre. LSpinXY changes two values by a two-dimensional drag; in proportional mode
// a vertical drag scales both so that their ratio stays. Both talk to their values only through
// step, set and reset messages, and never take part in the tab order.
#pragma once

#include <cstdint>

#include <QtCore/QPoint>

#include "values/controls/lboundcontrol.h"

class QMouseEvent;
class QKeyEvent;
class QPainter;

class LSpin : public LBoundControl {
 public:
  LSpin() noexcept = default;
  ~LSpin() override;

  bool BindValue(const char *name, LMsgRegistryNode *node = nullptr);
  void UpdateEnabled();
  // Ends every running gesture (with its end step).
  void Release();

  void OnChanged(LValueNotifyMsg &m) override;
  // Widget events.
  void OnMousePress(QMouseEvent *e);
  void OnMouseRelease(QMouseEvent *e);
  void OnMouseMove(QMouseEvent *e);
  bool OnKeyPress(QKeyEvent *e);
  void OnTimer(int id);
  void OnFocusIn();
  void OnFocusOut();
  void Draw(QPainter &p, bool disabled);

  bool IsRepeating() const noexcept { return repeating_; }
  bool IsDragging() const noexcept { return dragging_; }
  int GetTimerId() const noexcept { return timerId_; }
  int32_t GetStepAmount() const noexcept { return stepAmount_; }

 protected:
  QWidget *MakeWidget(QWidget *parent, uint32_t style) override;
  void OnWindowGone() override;

 private:
  void Press(QPoint p);
  void ReleaseCheck();
  void SendStep(int32_t delta, bool fine, bool begin, bool end);
  void StartRepeat();
  void StopRepeat(bool sendEnd);
  void StartDrag(QPoint p);
  void StopDrag(bool sendEnd);
  bool Fine() const { return middleHeld_ || ctrlHeld_; }

  bool disablePending_ = false;
  bool leftHeld_ = false;
  bool middleHeld_ = false;
  bool ctrlHeld_ = false;
  bool upperPressed_ = false;
  bool lowerPressed_ = false;
  int32_t pressY_ = 0;
  bool repeating_ = false;
  uint32_t repeatStart_ = 0;
  int timerId_ = 0;
  bool dragging_ = false;
  bool pointerHidden_ = false;
  int32_t anchorY_ = 0;
  int32_t stepCarry_ = 0;
  int32_t stepAmount_ = 0;
};

class LSpinXY : public LControl, public LMsgReceiverInterface, public LValueNotifyMsgDecoder {
 public:
  static constexpr int32_t kFree = 0;
  static constexpr int32_t kProportional = 1;

  explicit LSpinXY(int32_t mode = kFree) noexcept : mode_(mode) {}
  ~LSpinXY() override;

  void SetMode(int32_t mode);
  bool BindValues(const char *xName, const char *yName, LMsgRegistryNode *node = nullptr);
  bool BindValuesWithMode(int32_t mode, const char *xName, const char *yName,
                          LMsgRegistryNode *node = nullptr);
  void ResetValues();
  void UpdateEnabled();
  void Release();

  bool Receive(LMsg &m) override { return Decode(m); }
  void OnChanged(LValueNotifyMsg &m) override;
  // Widget events.
  void OnMousePress(QMouseEvent *e);
  void OnMouseDoubleClick(QMouseEvent *e);
  void OnMouseRelease(QMouseEvent *e);
  void OnMouseMove(QMouseEvent *e);
  bool OnKeyPress(QKeyEvent *e);
  void OnFocusIn();
  void OnFocusOut();
  void Draw(QPainter &p, bool disabled);

  bool IsDragging() const noexcept { return dragging_; }
  bool IsCoupled() const noexcept { return coupled_; }
  bool IsXMaster() const noexcept { return xIsMaster_; }
  double GetRatio() const noexcept { return ratio_; }
  LValueHandlerBiRef &XRef() noexcept { return xRef_; }
  LValueHandlerBiRef &YRef() noexcept { return yRef_; }

 protected:
  QWidget *MakeWidget(QWidget *parent, uint32_t style) override;

 private:
  void StartDrag(QPoint p);
  void StopDrag();
  void SendSteps(int32_t dx, int32_t dy, bool begin, bool end);
  void ReleaseCheck();
  bool Fine() const { return middleHeld_ || ctrlHeld_; }

  int32_t mode_;
  LValueHandlerBiRef xRef_;
  LValueHandlerBiRef yRef_;
  bool disablePending_ = false;
  bool leftHeld_ = false;
  bool middleHeld_ = false;
  bool ctrlHeld_ = false;
  bool pressed_ = false;
  QPoint previousClick_;
  uint64_t previousClickTime_ = 0;
  bool dragging_ = false;
  bool pointerHidden_ = false;
  QPoint anchor_;
  bool coupled_ = false;
  bool coupledFloating_ = false;
  bool xIsMaster_ = false;
  double ratio_ = 1.0;
  int32_t xStepAmount_ = 0;
  int32_t yStepAmount_ = 0;
};
