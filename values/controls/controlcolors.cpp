/*
 * Resolves a control colour in two steps: the entry number picks a system colour, then a per-entry
 * tint may rescale its channels. Both steps are virtual, so a subclass can replace either one and
 * GetColor still chains them. Callers go through a shared forwarder, created on first use.
 */
#include "values/controls/controlcolors.h"

#include "platform/ui/services.h"

namespace {

uint32_t Scale(uint32_t color, int r, int g, int b) {
  auto channel = [](uint32_t c, int shift, int pct) {
    // Multiplying before dividing keeps the percentage from truncating to zero: 200 at 90 gives
    // 180, while 240 at 110 gives 264, which is then held at 255.
    int v = static_cast<int>((c >> shift) & 255) * pct / 100;
    return static_cast<uint32_t>(v > 255 ? 255 : v) << shift;
  };
  // Only the low three bytes are rebuilt, so a tinted colour loses anything in its top byte.
  return channel(color, 0, r) | channel(color, 8, g) | channel(color, 16, b);
}

}  // namespace

uint32_t LGlobalOverridesForControlsDefault::GetColor(int32_t index) {
  return Tint(index, SystemColor(index));
}

uint32_t LGlobalOverridesForControlsDefault::Tint(int32_t index, uint32_t color) {
  if (index == 6) return Scale(color, 90, 110, 90);
  if (index == 14) return Scale(color, 110, 90, 50);
  return color;
}

uint32_t LGlobalOverridesForControlsDefault::SystemColor(int32_t index) {
  using plat::ui::SysColor;
  switch (index) {
    case 0:
    case 7:
    case 8:
    case 9:
      return plat::ui::GetSysColor(SysColor::kButtonText);
    case 1:
    case 6:
      return plat::ui::GetSysColor(SysColor::kButtonFace);
    case 2:
      return plat::ui::GetSysColor(SysColor::kButtonHighlight);
    case 3:
    case 10:
      return plat::ui::GetSysColor(SysColor::kButtonShadow);
    case 4:
      return plat::ui::GetSysColor(SysColor::kLight3D);
    case 5:
      return plat::ui::GetSysColor(SysColor::kDarkShadow3D);
    case 11:
    case 13:
      return plat::ui::GetSysColor(SysColor::kWindowText);
    case 12:
    case 14:
      return plat::ui::GetSysColor(SysColor::kWindow);
    // Negative indexes land here too.
    default:
      return 0xFFFFFF;
  }
}

LGlobalOverridesForControls &GlobalControlColors() {
  // Built on first use and never destroyed, so controls painted from static destructors still
  // find it.
  static LGlobalOverridesForControlsDefault *impl = new LGlobalOverridesForControlsDefault();
  // The forwarder keeps a bare pointer and does not delete it, so impl must be set up first and
  // outlive it.
  static LGlobalOverridesForControls *forwarder = new LGlobalOverridesForControls(impl);
  return *forwarder;
}

uint32_t ControlColor(int32_t index) {
  return GlobalControlColors().GetColor(index);
}
