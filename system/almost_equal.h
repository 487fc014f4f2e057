// Tolerant comparison of doubles and a scope record that restores a one-byte flag.
#pragma once

// True when a and b differ by at most 1e-6 of the larger magnitude (or by about 1e-30 near zero).
// A NaN on either side is never equal.
bool AlmostEqual(double a, double b);
// The same with a relative tolerance of 1e-14 and an absolute floor of 1e-300.
bool AlmostEqualPrecise(double a, double b);

// Restores a flag byte when the scope ends. The owner constructs it with the byte's address, then
// changes the byte as it needs (the pages clear their notification flag while they fill controls).
class XSaveRestore {
 public:
  explicit XSaveRestore(unsigned char *place) : place_(place), saved_(place ? *place : 0) {}
  explicit XSaveRestore(bool *place) : XSaveRestore(reinterpret_cast<unsigned char *>(place)) {}
  ~XSaveRestore() { Restore(); }
  XSaveRestore(const XSaveRestore &) = delete;
  XSaveRestore &operator=(const XSaveRestore &) = delete;

  void Restore() {
    if (place_) *place_ = saved_;
  }

 private:
  unsigned char *place_;
  unsigned char saved_;
};
