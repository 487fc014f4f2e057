/*
 * Makes OpenGL compatibility contexts in two ways: through Qt, for probing what the platform
 * offers, and through EGL's surfaceless platform, for drawing into a pbuffer.
 * HeadlessContext::Create sets up display, configuration and context in that order, then leaves
 * the pbuffer to Resize, which ends in MakeCurrent. Destroy undoes whatever stage was reached, so
 * the failure paths of Create share it. The string and entry point lookups work on the calling
 * thread's current context.
 */
#include "platform/gl/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <stdlib.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QSurfaceFormat>

namespace plat::gl {

QSurfaceFormat CompatibilityFormat() {
  QSurfaceFormat f;
  f.setRenderableType(QSurfaceFormat::OpenGL);
  f.setProfile(QSurfaceFormat::CompatibilityProfile);
  f.setVersion(2, 1);
  f.setRedBufferSize(8);
  f.setGreenBufferSize(8);
  f.setBlueBufferSize(8);
  f.setAlphaBufferSize(8);
  f.setDepthBufferSize(0);
  f.setStencilBufferSize(0);
  f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  f.setSwapInterval(0);
  return f;
}

void RequestSoftwareRenderer(bool software) {
  if (software) {
    // The last argument replaces a value already in the environment; the other branch removes one
    // even if it was set outside the program.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  } else {
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
  }
}

static std::string GlString(GLenum name) {
  const GLubyte *s = glGetString(name);
  // glGetString gives null when no context is current, and a std::string must not be built from
  // null.
  return s ? std::string(reinterpret_cast<const char *>(s)) : std::string();
}

GlInfo CurrentGlInfo() {
  GlInfo info;
  info.vendor = GlString(GL_VENDOR);
  info.renderer = GlString(GL_RENDERER);
  info.version = GlString(GL_VERSION);
  // The single extension string exists in compatibility contexts; a core profile would refuse this
  // query.
  info.extensions = GlString(GL_EXTENSIONS);
  return info;
}

// A null info only tests; on failure *info is left untouched.
bool ProbeOpenGl(GlInfo *info) {
  if (!QGuiApplication::instance()) return false;
  QOpenGLContext context;
  context.setFormat(CompatibilityFormat());
  if (!context.create()) return false;
  QOffscreenSurface surface;
  // Takes the format the context really got, which may differ from the one requested, so that the
  // surface fits it.
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
  if (info) *info = CurrentGlInfo();
  context.doneCurrent();
  return true;
}

GlProc GetProcAddress(const char *name) {
  if (QOpenGLContext *qt = QOpenGLContext::currentContext()) {
    return reinterpret_cast<GlProc>(qt->getProcAddress(name));
  }
  if (eglGetCurrentContext() == EGL_NO_CONTEXT) return nullptr;
  return reinterpret_cast<GlProc>(eglGetProcAddress(name));
}

// ---- HeadlessContext ----

HeadlessContext::~HeadlessContext() {
  Destroy();
}

// display_ marks whether there is anything to release, so a second call does nothing. The context
// is released first because EGL puts off destroying what is still current.
void HeadlessContext::Destroy() noexcept {
  if (!display_) return;
  EGLDisplay d = display_;
  eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (surface_) eglDestroySurface(d, surface_);
  if (context_) eglDestroyContext(d, context_);
  eglTerminate(d);
  display_ = config_ = surface_ = context_ = nullptr;
  width_ = height_ = 0;
}

bool HeadlessContext::Create(int32_t width, int32_t height) {
  Destroy();
  auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getDisplay) return false;
  EGLDisplay d = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) return false;
  // Kept from here on so that Destroy can terminate the display on the failures below.
  display_ = d;
  // EGL creates contexts for the thread's bound API, which is OpenGL ES by default.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    Destroy();
    return false;
  }
  const EGLint attributes[] = {EGL_SURFACE_TYPE,
                               EGL_PBUFFER_BIT,
                               EGL_RED_SIZE,
                               8,
                               EGL_GREEN_SIZE,
                               8,
                               EGL_BLUE_SIZE,
                               8,
                               EGL_ALPHA_SIZE,
                               8,
                               EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_BIT,
                               EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // The call also succeeds when nothing matches, with a count of 0.
  if (!eglChooseConfig(d, attributes, &config, 1, &count) || count < 1) {
    Destroy();
    return false;
  }
  config_ = config;
  const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                      EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  EGLContext c = eglCreateContext(d, config, EGL_NO_CONTEXT, contextAttributes);
  if (c == EGL_NO_CONTEXT) {
    Destroy();
    return false;
  }
  context_ = c;
  if (!Resize(width, height)) {
    Destroy();
    return false;
  }
  return true;
}

// Sizes below 1 become 1, so 0 x -5 gives a 1 x 1 pbuffer. If making it fails, the context stays
// but has no surface, and MakeCurrent returns false until a later Resize succeeds.
bool HeadlessContext::Resize(int32_t width, int32_t height) {
  if (!context_) return false;
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  EGLDisplay d = display_;
  eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (surface_) eglDestroySurface(d, surface_);
  surface_ = nullptr;
  const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  EGLSurface s = eglCreatePbufferSurface(d, config_, size);
  if (s == EGL_NO_SURFACE) return false;
  surface_ = s;
  width_ = width;
  height_ = height;
  return MakeCurrent();
}

bool HeadlessContext::MakeCurrent() {
  if (!context_ || !surface_) return false;
  // Qt keeps its own record of the current context; left in place, it would make GetProcAddress
  // ask Qt instead of EGL.
  if (QOpenGLContext *qt = QOpenGLContext::currentContext()) qt->doneCurrent();
  return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
}

}  // namespace plat::gl
