// OpenGL contexts of the program. The renderer draws with the fixed-function pipeline, so every
// context is a compatibility-profile one (Mesa gives 4.5 compatibility, llvmpipe included).
//
// - On screen, a window's context comes from Qt on xcb (CompatibilityFormat); ProbeOpenGl tells
//   beforehand whether such a context can be made at all, so that a window can fail cleanly.
// - HeadlessContext draws into a pbuffer of the EGL surfaceless platform: no display needed.
//
// "Generic" (software) OpenGL is Mesa's software rasteriser: the variable LIBGL_ALWAYS_SOFTWARE
// is set before a context is made, which Mesa reads when it loads its driver.
#pragma once

#include <cstdint>
#include <string>

class QSurfaceFormat;

namespace plat::gl {

// RGBA 8-8-8-8, double buffered, no depth or stencil, OpenGL compatibility profile.
QSurfaceFormat CompatibilityFormat();

// Asks Mesa for its software rasteriser in contexts made from now on (true), or lets it choose.
void RequestSoftwareRenderer(bool software);

struct GlInfo {
  std::string vendor, renderer, version, extensions;
};

// Makes a throw-away context with Qt's platform (needs a QGuiApplication) and reads its strings;
// false when no OpenGL context can be made or made current.
[[nodiscard]] bool ProbeOpenGl(GlInfo *info);

// An entry point of the current context (Qt's when a Qt context is current, else EGL's); null
// when there is none.
using GlProc = void (*)();
GlProc GetProcAddress(const char *name);

// The strings of the current context.
GlInfo CurrentGlInfo();

class HeadlessContext {
 public:
  HeadlessContext() noexcept = default;
  ~HeadlessContext();
  HeadlessContext(const HeadlessContext &) = delete;
  HeadlessContext &operator=(const HeadlessContext &) = delete;

  // A context with a width x height colour buffer (RGBA8), made current. False when EGL has no
  // surfaceless display, no fitting configuration, or the context cannot be made.
  [[nodiscard]] bool Create(int32_t width, int32_t height);
  // A new pbuffer of that size for the same context, made current.
  [[nodiscard]] bool Resize(int32_t width, int32_t height);
  [[nodiscard]] bool MakeCurrent();
  bool IsValid() const noexcept { return context_ != nullptr; }
  int32_t Width() const noexcept { return width_; }
  int32_t Height() const noexcept { return height_; }
  void Destroy() noexcept;

 private:
  void *display_ = nullptr;
  void *config_ = nullptr;
  void *surface_ = nullptr;
  void *context_ = nullptr;
  int32_t width_ = 0, height_ = 0;
};

}  // namespace plat::gl
