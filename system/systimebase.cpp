#include "system/systimebase.h"

// A sequence lock: the writer makes the sequence odd, changes the pair and makes it even again; a
// reader retries when the sequence changed or was odd around its reads. Everything is
// sequentially consistent, so no reader can take one half of an old pair and one of a new one.

void SysTimeBase::Publish(uint64_t baseMs, uint64_t baseUs) {
  const uint32_t sequence = sequence_.load();
  sequence_.store(sequence + 1);
  baseMs_.store(baseMs);
  baseUs_.store(baseUs);
  sequence_.store(sequence + 2);
}

void SysTimeBase::Set(uint64_t nowMs) {
  Publish(nowMs, 0);
}

uint64_t SysTimeBase::Read(uint64_t nowMs) const {
  for (;;) {
    const uint32_t before = sequence_.load();
    if (before & 1) continue;
    const uint64_t baseMs = baseMs_.load();
    const uint64_t baseUs = baseUs_.load();
    if (sequence_.load() != before) continue;
    if (nowMs >= baseMs) return baseUs + (nowMs - baseMs) * 1000;
    // The base was moved by another thread after nowMs was read.
    const uint64_t back = (baseMs - nowMs) * 1000;
    return back < baseUs ? baseUs - back : 0;
  }
}

bool SysTimeBase::Rebase(uint64_t nowMs) {
  const uint64_t baseMs = baseMs_.load();
  if (nowMs <= baseMs || nowMs - baseMs <= kRebaseAfterMs) return false;
  Publish(nowMs, Read(nowMs));
  return true;
}
