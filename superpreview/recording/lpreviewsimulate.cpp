// The frame interpreter: frame words to beam samples, with the scanner's colour delay, soft
// intensity ramps and a spring-damper model of the mirrors.
#include <algorithm>
#include <cmath>

#include "superpreview/recording/lpreviewimage.h"
#include "superpreview/recording/lpreviewparams.h"

namespace {

constexpr double kReferenceSpeed = 0.09;
constexpr double kReferenceStep = 1.0 / 30000.0;
constexpr double kSpeedUnit = kReferenceSpeed / kReferenceStep;  // 2700
// With both factors at 1 the spring constant is 3e8 and the damping 27000, so one step of 1/30000
// s gives damping * dt = 0.9 and spring * dt * dt = 1/3. Changing a reference value changes the
// mirrors' response.
constexpr double kK0 = kSpeedUnit / kReferenceStep;              // 81,000,000
// A mirror this fast (thousands of times a full-scale jump per point) has diverged.
constexpr double kDivergedSpeed = 1e7;

// A ramp step, at most 16 (instant); NaN and infinity count as instant.
float RampStep(float dt, uint32_t rate) noexcept {
  if (rate >= 255) return 16.0f;
  // A full ramp lasts 0.0027 s divided by the rate; rate 0 counts as 1 to avoid a division by
  // zero. At dt = 1/30000 and rate 10 the ramp takes 0.00027 s, so the step is about 0.12 and the
  // level needs nine samples from 0 to 1.
  const float time = 0.0027f / static_cast<float>(rate == 0 ? 1 : rate);
  const float step = dt / time;
  return step < 16.0f ? step : 16.0f;
}

int16_t Clamp16(int64_t v) noexcept {
  return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

struct Axis {
  double pos = 0, vel = 0, target = 0;
  // One explicit Euler step; a step that cannot be taken or diverges leaves the mirror resting on
  // its target.
  void Step(double spring, double damping, double dt) noexcept {
    if (!(dt > 0) || !std::isfinite(dt)) {
      pos = target, vel = 0;
      return;
    }
    const double a = (target - pos) * spring - vel * damping;
    // The position moves with the velocity from before this step, so these two updates can't be
    // swapped without changing the model.
    pos += vel * dt;
    vel += a * dt;
    if (!std::isfinite(pos) || !(std::fabs(vel) < kDivergedSpeed)) pos = target, vel = 0;
    pos = std::clamp(pos, -4.0, 4.0);
  }
};

}  // namespace

// Walks the instructions once, updating position, colour, timing and channel state, then emits n
// points per instruction with over samples for each point. Returns the number of samples written,
// at most max. info and rateOut may be null; otherwise they are reset even when the result is 0.
int32_t LLaserPreviewImage::Simulate(LLaserPreviewSample *samples, int32_t max,
                                     LLaserPreviewImageInfo *info,
                                     const LLaserPreviewSimulation &settings,
                                     uint8_t *rateOut) const noexcept {
  if (info) info->Clear();
  if (rateOut) *rateOut = 30;
  const int32_t words = std::clamp(count, 0, kMaxWords);
  if (!samples || max <= 0 || words == 0) return 0;
  // Operands past the end read as 0, so an instruction cut off by the end of the frame doesn't
  // read beyond the words.
  auto w = [&](int32_t i) -> uint32_t { return i < words ? this->words[i] & 0xFFFFFF : 0; };

  const bool simulate = settings.simulate;
  const bool simulatePosition = simulate && settings.simulatePosition;
  const int32_t over = simulate ? std::clamp(settings.oversampling, 1, 256) : 1;
  double delayFactor = std::isfinite(settings.colourDelayFactor) ? settings.colourDelayFactor : 0;
  int32_t lag = 0;
  if (!simulatePosition) {
    // Without simulated positions the colours aren't delayed; each speed is stored lag samples
    // earlier instead. With factor 1 and oversampling 4, lag is int(8.5) = 8. Zeroing delayFactor
    // keeps the colour delay below at 0.
    lag = static_cast<int32_t>(std::clamp(delayFactor * 2 * over + 0.5, 0.0, double(max)));
    delayFactor = 0;
  }
  const double spring = settings.springFactor * kK0 / (3 * kReferenceSpeed);
  const double damping = settings.dampingFactor * 0.9 * kK0 / kSpeedUnit;
  const double freq = settings.freqFactor;

  uint8_t ringBlank[256], ringRed[256], ringGreen[256], ringBlue[256];
  int32_t writeIndex = 0, readIndex = 0, pushed = 0, delay = 0;
  uint8_t server = 0, subChannel = 0;
  float rate = 30000.0f;
  auto simRateFor = [&]() {
    double r = freq * rate;
    if (settings.channels) {
      // A server or sub-channel outside the block falls back to record 0. Speed 30 leaves the rate
      // alone; 60 halves it, which gives the mirrors twice the time per sample.
      const int32_t k = server < 4 && subChannel < 24 ? server * 24 + subChannel : 0;
      const int32_t v = settings.channels[k].scannerSpeed;
      if (v > 0) r = r * 30 / v;
    }
    return r;
  };
  double dt = 1.0 / (over * simRateFor());
  float upStep = 16.0f, downStep = 16.0f, level = 0.0f;
  bool rampOn = false;
  bool blank = true, lastBlank = true;
  uint32_t colour = 0;
  int32_t x16 = 0, y16 = 0, prevX = 0, prevY = 0;
  Axis ax, ay;
  int64_t pending = 0;
  double speedSum = 0;
  int64_t speedCount = 0;
  int32_t produced = 0;
  auto takeTime = [&](int64_t t) {
    if (!info) return;
    if (!info->hasTime) {
      info->start = info->end = t;
      info->hasTime = 1;
    } else {
      info->end = t;
    }
  };
  auto markChannel = [&]() {
    if (!info) return;
    info->serverMask |= 1u << (server % 32);
    info->channelMask |= 1u << (subChannel % 32);
  };

  for (int32_t i = 0, remaining = words; remaining > 0 && produced < max;) {
    const uint32_t w0 = w(i);
    int32_t n = 0;
    switch (w0 & 0xFF) {
      case kLpvOpRepeat:
        n = static_cast<int32_t>((w0 >> 8) & 0xFF);
        break;
      case kLpvOpRepeatColor:
        n = static_cast<int32_t>((w0 >> 8) & 0xFF);
        blank = (w0 >> 22) & 1;
        colour = w(i + 1);
        break;
      case kLpvOpMove:
      case kLpvOpMoveColor:
        n = 1;
        x16 = static_cast<int16_t>(static_cast<uint16_t>(w0 >> 8));
        y16 = static_cast<int16_t>(static_cast<uint16_t>(w(i + 1) >> 8));
        if ((w0 & 0xFF) == kLpvOpMoveColor) {
          blank = (w(i + 1) >> 6) & 1;
          colour = w(i + 2);
        }
        if (simulate) ax.target = x16 / 32768.0, ay.target = y16 / 32768.0;
        break;
      case kLpvOpSoftRamp:
        n = 1;
        rampOn = (w0 >> 8) & 1;
        if (!rampOn) level = lastBlank ? 0.0f : 1.0f;
        break;
      case kLpvOpScanSettings:
      case kLpvOpScanSettingsTimed: {
        const uint32_t up = (w0 >> 16) & 0xFF, down = (w0 >> 8) & 0xFF;
        // Earlier points must be charged at the old rate before rate changes: 300 points at 30000
        // per second add 10000 microseconds.
        if (pending > 0 && info && info->hasTime) {
          info->end += static_cast<int64_t>(1000000.0 / rate * static_cast<double>(pending));
          pending = 0;
        }
        rate = LpvRateFromWord(w(i + 1));
        const uint32_t w2 = w(i + 2);
        const uint32_t colourDelay = (w2 >> 16) & 0xFF;
        server = static_cast<uint8_t>(w2 >> 8);
        subChannel = static_cast<uint8_t>(w2);
        markChannel();
        // simRateFor reads rate, server and subChannel by reference, so the step is computed after
        // all three are set, and the ramps after the step.
        dt = 1.0 / (over * simRateFor());
        upStep = RampStep(static_cast<float>(dt), up);
        downStep = RampStep(static_cast<float>(dt), down);
        // Capped at 255 because the ring has 256 entries and the reader must not lap the writer.
        delay =
            static_cast<int32_t>(std::clamp(colourDelay * delayFactor * over + 0.5, 0.0, 255.0));
        readIndex = (writeIndex - delay + 256) % 256;
        // Blanks the delayed entries that no sample has filled yet. With delay 5 after 2 samples,
        // readIndex is 253 and entries 253 to 255 are cleared, while 0 and 1 keep their real
        // colours.
        for (int32_t k = 0, r = readIndex; k < delay - pushed; ++k, r = (r + 1) % 256) {
          ringBlank[r] = 1;
          ringRed[r] = ringGreen[r] = ringBlue[r] = 0;
        }
        if ((w0 & 0xFF) == kLpvOpScanSettingsTimed) {
          takeTime(LpvTimeFromWords(w(i + 3), w(i + 4)));
          pending = 0;
        }
        break;
      }
      case kLpvOpSelectChannel:
        server = static_cast<uint8_t>(w0 >> 16);
        subChannel = static_cast<uint8_t>(w0 >> 8);
        markChannel();
        if (settings.channels) dt = 1.0 / (over * simRateFor());
        break;
      case kLpvOpFrameStart:
        takeTime(LpvTimeFromWords(w(i + 1), w(i + 2)));
        pending = 0;
        break;
      case kLpvOpCharacter:
        // A character emits no points, so its duration is added to the end time directly.
        if (info && info->hasTime) info->end += static_cast<int64_t>(w(i + 4)) * 48;
        break;
      default:
        break;
    }
    const int32_t length = LpvInstructionLength(w0);
    i += length;
    remaining -= length;
    pending += n;

    for (int32_t p = 0; p < n && produced < max; ++p) {
      for (int32_t j = 0; j < over && produced < max; ++j) {
        LLaserPreviewSample &s = samples[produced];
        s = LLaserPreviewSample();
        s.server = server;
        s.subChannel = subChannel;
        // Written before the read below, so a delay of 0 returns the sample's own colour.
        ringBlank[writeIndex] = blank ? 1 : 0;
        ringRed[writeIndex] = static_cast<uint8_t>(colour >> 16);
        ringGreen[writeIndex] = static_cast<uint8_t>(colour >> 8);
        ringBlue[writeIndex] = static_cast<uint8_t>(colour);
        writeIndex = (writeIndex + 1) % 256;
        ++pushed;
        s.blank = ringBlank[readIndex];
        s.red = ringRed[readIndex];
        s.green = ringGreen[readIndex];
        s.blue = ringBlue[readIndex];
        readIndex = (readIndex + 1) % 256;
        lastBlank = s.blank != 0;

        if (rampOn) {
          s.intensityStart = level;
          if (s.blank) {
            level = std::max(level - downStep, 0.0f);
            // A step of 8 or more counts as a jump: the sample starts at its end level instead of
            // showing a slope.
            if (downStep >= 8) s.intensityStart = level;
          } else {
            level = std::min(level + upStep, 1.0f);
            if (upStep >= 8) s.intensityStart = level;
          }
          s.intensityEnd = level;
        } else {
          level = s.blank ? 0.0f : 1.0f;
          s.intensityStart = s.intensityEnd = level;
        }

        if (simulate) {
          ax.Step(spring, damping, dt);
          ay.Step(spring, damping, dt);
          if (simulatePosition) {
            s.x = Clamp16(static_cast<int64_t>(ax.pos * 32767));
            s.y = Clamp16(static_cast<int64_t>(ay.pos * 32767));
          }
          const float speed =
              static_cast<float>(std::sqrt(ax.vel * ax.vel + ay.vel * ay.vel) / kSpeedUnit);
          speedSum += speed;
          ++speedCount;
          // Once more than lag samples exist, the first lag + 1 of them have all written to sample
          // 0, where the last value stays. The final lag samples keep their default speed.
          samples[std::max(0, produced - lag)].speed = speed;
        }
        if (!simulatePosition) {
          const int32_t k = j + 1;
          if (k == over) {
            s.x = Clamp16(x16), s.y = Clamp16(y16);
          } else {
            // Straight line from the previous point: from 0 to 1000 with oversampling 4 this gives
            // 250, 500 and 750, and the last sub-sample takes the exact target.
            s.x = Clamp16(prevX + static_cast<int64_t>(x16 - prevX) * k / over);
            s.y = Clamp16(prevY + static_cast<int64_t>(y16 - prevY) * k / over);
          }
        }
        ++produced;
      }
    }
    prevX = x16, prevY = y16;
  }
  const float meanSpeed =
      speedCount > 0 ? static_cast<float>(speedSum / static_cast<double>(speedCount)) : 1.0f;
  if (info) {
    info->end += static_cast<int64_t>(1000000.0 / rate * static_cast<double>(pending));
    info->meanSpeed = meanSpeed;
  }
  if (rateOut)
    *rateOut = static_cast<uint8_t>(std::clamp(static_cast<int>(rate / 1000 + 0.5f), 1, 255));
  return produced;
}
