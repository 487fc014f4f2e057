// The control colour table every owner-drawn control asks for its colours: entries 0 to 14, from
// the system colours, two of them tinted. Colours are 32-bit RGB values with red in the low byte.
// Window-free header.
#pragma once

#include <cstdint>

class LGlobalOverridesForControlsInterface {
 public:
  virtual ~LGlobalOverridesForControlsInterface() = default;
  virtual uint32_t GetColor(int32_t index) = 0;
};

class LGlobalOverridesForControlsDefault : public LGlobalOverridesForControlsInterface {
 public:
  // Tint(index, SystemColor(index)).
  uint32_t GetColor(int32_t index) override;
  // Entry 6: red and blue x 90 %, green x 110 %; entry 14: red x 110 %, green x 90 %, blue x 50 %
  // (integer division, held at 0..255); the others unchanged.
  virtual uint32_t Tint(int32_t index, uint32_t color);
  // The system colour of the entry; white above 14.
  virtual uint32_t SystemColor(int32_t index);
};

class LGlobalOverridesForControls : public LGlobalOverridesForControlsInterface {
 public:
  explicit LGlobalOverridesForControls(LGlobalOverridesForControlsInterface *impl) noexcept
      : impl_(impl) {}
  uint32_t GetColor(int32_t index) override { return impl_ ? impl_->GetColor(index) : 0xFFFFFF; }
  ~LGlobalOverridesForControls() override { impl_ = nullptr; }

 private:
  LGlobalOverridesForControlsInterface *impl_;
};

// The forwarder every control calls (over the one default implementation).
LGlobalOverridesForControls &GlobalControlColors();
// Shorthand: GlobalControlColors().GetColor(index).
uint32_t ControlColor(int32_t index);
