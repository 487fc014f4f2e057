#include "modules/larchivesocket.h"

#include <algorithm>

#include "system/sysclock.h"

LArchiveSocket::LArchiveSocket(const LSocket &connection) : socket(connection) {}

LArchiveSocket::~LArchiveSocket() {
  FlushWriteBuffer();
}

void LArchiveSocket::SetSocket(const LSocket &connection) {
  FlushWriteBuffer();
  socket = connection;
}

void LArchiveSocket::Flush() {
  FlushWriteBuffer();
  (void)socket.Flush();
}

void LArchiveSocket::FlushLater() {
  FlushWriteBuffer();
  (void)socket.FlushLater();
}

bool LArchiveSocket::Close(bool force) {
  if (HasWriteBuffer()) Flush();
  (void)socket.Close(force);
  return !IsError();
}

void LArchiveSocket::SetDeadline(int32_t ticks) {
  hasDeadline_ = true;
  deadline_ = GetSysTicks() + static_cast<uint32_t>(ticks > 0 ? ticks : 0);
}

int32_t LArchiveSocket::WaitTicks() const {
  if (!hasDeadline_) return timeout;
  const int32_t left = TickDiff(deadline_, GetSysTicks());
  if (left <= 0) return 0;
  return std::min(timeout, left);
}

int32_t LArchiveSocket::UnbufferedReadRaw(void *destination, int32_t min, int32_t max) {
  uint8_t *at = static_cast<uint8_t *>(destination);
  uint8_t scratch[256];  // for bytes that are read only to be dropped
  int32_t total = 0;
  for (;;) {
    int32_t room = max - total;
    uint8_t *into = at;
    if (!into) {
      into = scratch;
      room = std::min<int32_t>(room, sizeof scratch);
    }
    const int32_t r = socket.Receive(into, min > 0 ? 1 : 0, room, WaitTicks(), receiveFlags);
    if (r < 0) {
      GetError().SetError(socket.GetStatusText().Text());
      return total;
    }
    if (r == 0) {
      if (total < min) GetError().SetError("UnbufferedReadRaw: Timeout!");
      return total;
    }
    if (at) at += r;
    total += r;
    if (total >= min) return total;
  }
}

int32_t LArchiveSocket::UnbufferedWriteRaw(const void *source, int32_t n) {
  const uint8_t *from = static_cast<const uint8_t *>(source);
  int32_t total = 0;
  while (n > 0) {
    const int32_t r = socket.Send(from, n, WaitTicks(), sendFlags);
    if (r < 0) {
      GetError().SetError(socket.GetStatusText().Text());
      return total;
    }
    if (r == 0) {
      GetError().SetError("UnbufferedWriteRaw: Timeout!");
      return total;
    }
    from += r;
    n -= r;
    total += r;
  }
  return total;
}
