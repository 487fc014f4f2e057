// The settings base of the super preview and the six OpenGL flags stored below it, which describe
// how this machine's OpenGL driver is to be used and so are kept per user, not in parameter files.
#include "preview_params/lsuperpreviewpars.h"
#include "preview_params/sppars_descriptors.h"
#include "system/lregkey.h"

namespace {

const char kOpenGlKey[] = "OpenGL";

// The required values in the order they are read; EnhancedLinesBeam follows, optional.
struct Flag {
  const char *name;
  bool LSuperPreviewPars::*member;
};
constexpr Flag kRequired[] = {
    {"ForceGeneric", &LSuperPreviewPars::force_generic_opengl},
    {"EnhancedLines", &LSuperPreviewPars::enhanced_lines},
    {"BeamProfile", &LSuperPreviewPars::beam_profile},
    {"PolygonSmooth", &LSuperPreviewPars::polygon_smooth},
    {"Fog3d", &LSuperPreviewPars::fog_3d},
};
constexpr Flag kOptional = {"EnhancedLinesBeam", &LSuperPreviewPars::enhanced_lines_beam};
// The order in which they are written.
constexpr Flag kWriteOrder[] = {kRequired[0], kRequired[1], kOptional,
                                kRequired[2], kRequired[3], kRequired[4]};

XAString OpenGlKeyPath() {
  return SuperPreviewRegistryBase().JoinPath(kOpenGlKey);
}

}  // namespace

void LSuperPreviewPars::SetRegistryBase(XAString base) {
  XAString &current = SuperPreviewRegistryBaseRef();
  if (EqualNoCase(base.Text(), current.Text())) return;
  current = base;
  if (SuperPreviewParametersRegistered() && !current.IsEmpty()) {
    LSuperPreviewPars pars;
    (void)pars.TryReadOpenGlRegistry();
    pars.WriteToValues(kSppMaskAll);
  }
}

bool LSuperPreviewPars::ReadOpenGlRegistry() {
  if (SuperPreviewRegistryBase().IsEmpty()) return false;
  LRegKey key(OpenGlKeyPath().Text(), false);
  for (const Flag &flag : kRequired) {
    if (!key.ReadBool(flag.name, this->*flag.member)) return false;
  }
  if (!key.ReadBool(kOptional.name, this->*kOptional.member)) this->*kOptional.member = false;
  return true;
}

int LSuperPreviewPars::TryReadOpenGlRegistry() {
  return ReadOpenGlRegistry() ? 1 : 0;
}

bool LSuperPreviewPars::WriteOpenGlRegistry() const {
  if (SuperPreviewRegistryBase().IsEmpty()) return false;
  LRegKey key(OpenGlKeyPath().Text(), true);
  for (const Flag &flag : kWriteOrder) {
    if (!key.WriteBool(flag.name, this->*flag.member)) return false;
  }
  return true;
}
