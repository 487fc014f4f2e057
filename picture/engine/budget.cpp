/*
 * Keeps a conversion within bounds of work and memory held in the context's budget. Work is a pool
 * that steps draw down through an atomic counter, so several threads may spend at once; memory is
 * a limit that each request is compared with, and nothing is deducted. A refused request can mark
 * the budget as passed, and the refusal text is made from that mark. A negative bound means that
 * no budget is set.
 */
#include "picture/engine/budget.h"

#include <algorithm>
#include <cstdio>

#include "picture/engine/lcvtctx.h"

namespace {

// Computes count * each + base, held at INT64_MAX; the test divides so that it cannot overflow
// itself. An input of 1,000,000 bytes gets 2,584,870,912 units of work. `each` must be positive.
int64_t Bound(int64_t count, int64_t each, int64_t base) {
  if (count > (INT64_MAX - base) / each) return INT64_MAX;
  return count * each + base;
}

void NotePassed(LConversionBudget &b, bool bytes) {
  bool none = false;
  // The first bound passed is the one named.
  if (b.passed.compare_exchange_strong(none, true)) b.passedBytes = bytes;
}

}  // namespace

void StartBudget(LCvtCtx &context, int64_t inputBytes) noexcept {
  ClearBudget(context);
  if (inputBytes <= 0) return;
  SetBudget(context, Bound(inputBytes, kBudgetWorkPerInputByte, kBudgetWorkBase),
            Bound(inputBytes, kBudgetBytesPerInputByte, kBudgetBytesBase));
}

// Clearing first drops the passed mark of an earlier budget. A bound on memory alone still sets
// work to INT64_MAX, so BudgetSet, which looks at work, reports it. A bound of 0 is a budget that
// allows nothing.
void SetBudget(LCvtCtx &context, int64_t work, int64_t bytes) noexcept {
  ClearBudget(context);
  LConversionBudget &b = context.budget;
  // A bound on one alone leaves the other as large as it can be.
  if (work < 0 && bytes < 0) return;
  b.work = work < 0 ? INT64_MAX : work;
  b.workLeft.store(b.work, std::memory_order_relaxed);
  b.bytes = bytes < 0 ? INT64_MAX : bytes;
}

void ClearBudget(LCvtCtx &context) noexcept {
  LConversionBudget &b = context.budget;
  b.work = -1;
  b.workLeft.store(-1, std::memory_order_relaxed);
  b.bytes = -1;
  b.passed.store(false, std::memory_order_relaxed);
  b.passedBytes = false;
}

bool BudgetSet(const LCvtCtx &context) noexcept {
  return context.budget.work >= 0;
}

int64_t BudgetWorkLeft(const LCvtCtx &context) noexcept {
  const int64_t left = context.budget.workLeft.load(std::memory_order_relaxed);
  return left < 0 ? INT64_MAX : left;
}

// A share of the whole, not of what is left: half of 1000 units is 500 even when 100 remain.
int64_t BudgetShare(const LCvtCtx &context, int64_t parts) noexcept {
  const int64_t work = context.budget.work;
  return work < 0 || parts <= 0 ? INT64_MAX : work / parts;
}

bool SpendWork(const LCvtCtx &context, int64_t units) noexcept {
  LConversionBudget &b = context.budget;
  if (units <= 0 || b.work < 0) return true;
  int64_t left = b.workLeft.load(std::memory_order_relaxed);
  // A failed exchange reloads left, so the test for enough units is repeated on the fresh value. A
  // refusal takes nothing: with 100 left, asking for 150 fails and a later request for 80 can
  // still succeed.
  while (true) {
    if (left < units) {
      NotePassed(b, false);
      return false;
    }
    if (b.workLeft.compare_exchange_weak(left, left - units, std::memory_order_relaxed)) {
      return true;
    }
  }
}

void ChargeWork(const LCvtCtx &context, int64_t units) noexcept {
  LConversionBudget &b = context.budget;
  if (units <= 0 || b.work < 0) return;
  int64_t left = b.workLeft.load(std::memory_order_relaxed);
  // Stops at 0 because a negative counter would read as no budget in BudgetWorkLeft.
  while (!b.workLeft.compare_exchange_weak(left, std::max<int64_t>(left - units, 0),
                                           std::memory_order_relaxed)) {
  }
}

bool FitsMemory(const LCvtCtx &context, int64_t points, int64_t bytes, bool note) noexcept {
  LConversionBudget &b = context.budget;
  if (b.bytes < 0) return true;
  // Compares in whole points, since multiplying a huge point count by its size could overflow.
  // Both divisions round down, so a remainder of less than one point is not counted.
  const int64_t most = b.bytes / static_cast<int64_t>(sizeof(LPicPoint));
  const int64_t held = std::max<int64_t>(points, 0) +
                       std::max<int64_t>(bytes, 0) / static_cast<int64_t>(sizeof(LPicPoint));
  if (held <= most) return true;
  if (note) NotePassed(b, true);
  return false;
}

int64_t BudgetPictureRoom(const LCvtCtx &context) noexcept {
  const LConversionBudget &b = context.budget;
  if (b.bytes < 0) return INT64_MAX;
  return b.bytes / (kBudgetPictureShare * static_cast<int64_t>(sizeof(LPicPoint)));
}

bool BudgetPassed(const LCvtCtx &context) noexcept {
  return context.budget.passed.load(std::memory_order_relaxed);
}

// Call it before ClearBudget, which wipes the bounds and the mark it reads. The file size comes
// from context.inputBytes, which StartBudget does not set.
void BudgetRefusalText(const LCvtCtx &context, const char *step, char (&text)[320]) noexcept {
  const LConversionBudget &b = context.budget;
  char bound[32], size[32];
  GroupedDigits(b.passedBytes ? b.bytes : b.work, bound);
  GroupedDigits(context.inputBytes, size);
  std::snprintf(text, sizeof text,
                "The drawing is too complex to convert: %s would take more than the %s %s a file "
                "of %s bytes allows for its conversion!",
                step, bound, b.passedBytes ? "bytes of memory" : "units of work", size);
}
