// The output of a processed picture: the engine's controller connection, the choice of output
// and the local ".PIC" file in a catalog folder.
#include "controller/lcvtconnection.h"
#include "controller/sendtask.h"
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"
#include "picture/lpic.h"
#include "picture/picfile.h"
#include "platform/posix/dir.h"
#include "system/larchivefile.h"

namespace {

constexpr const char *kPicExtension = "PIC";
constexpr const char *kCatalogExtension = "CATL";
constexpr const char *kDefaultPictureName = "Default";
constexpr const char *kNoConnection = "Cannot connect to DSP! (no connection could be made)";

// Puts the engine's output point count override in place for one scope.
class OutputPointsOverride {
 public:
  OutputPointsOverride(LPic &picture, int32_t override)
      : picture_(picture), saved_(picture.outputPoints) {
    if (override > 0) picture_.outputPoints = override;
  }
  ~OutputPointsOverride() { picture_.outputPoints = saved_; }
  OutputPointsOverride(const OutputPointsOverride &) = delete;
  OutputPointsOverride &operator=(const OutputPointsOverride &) = delete;

 private:
  LPic &picture_;
  int32_t saved_;
};

// A picture's device records, converted once for the frame sent and the catalog file written, and
// the output point count that goes along with them.
struct DeviceFrame {
  AMem<DevicePoint> records;
  AMem<DeviceColor> colours;
  int count = 0;
  int32_t outputPoints = 0;
  bool withColours = false;
  CError conversion;  // what converting the picture reported where it was not the caller's status

  // Converts the picture with the engine's override of its output point count in place; what
  // the conversion reports goes into status.
  void Convert(LPic &picture, int32_t overridePoints, bool withColourRecords, CError &status) {
    const OutputPointsOverride points(picture, overridePoints);
    withColours = withColourRecords;
    outputPoints = picture.outputPoints;
    count = picture.ToDevicePoints(status, records, withColours ? &colours : nullptr);
  }
  const DeviceColor *Colours() const { return withColours ? colours.Get() : nullptr; }
};

// Writes the frame as pictureName (".PIC" added) in the catalog folder catalogDir (".CATL" added,
// made when missing), or beside the program for no folder; a failure is named into error.
bool WriteFrameToCatalog(const DeviceFrame &frame, XAString pictureName, XAString catalogDir,
                         CError &error) {
  XAString name = pictureName.IsEmpty() ? XAString(kDefaultPictureName) : pictureName;
  if (!EqualNoCase(name.GetExtension().Text(), kPicExtension))
    name = name.AppendExtension(kPicExtension);
  XAString path = name;
  if (!catalogDir.IsEmpty()) {
    XAString folder = catalogDir;
    if (!EqualNoCase(folder.GetExtension().Text(), kCatalogExtension))
      folder = folder.AppendExtension(kCatalogExtension);
    (void)plat::CreateDirectory(folder.Text());  // an existing folder is fine
    path = folder.JoinPath(name.Text());
  }
  // A conversion that gave nothing reports why instead.
  const CError local = frame.count == 0
                           ? frame.conversion
                           : WritePicFile(frame.records.Get(), frame.Colours(), frame.count,
                                          frame.outputPoints, path.Text());
  if (!local.IsError()) return true;
  // The box that shows this names the source; the picture that could not be written is named here.
  XAString text("Cannot write the picture '");
  text.Append(path);
  text.AppendText("'!\n");
  // A failed conversion has its own text; a failed write says what is in the picture's way.
  text.Append(frame.count == 0 ? local.GetErrorText() : WriteFailureReasonAt(path, local));
  CError named;
  named.SetError(text.Text(), local.Code());
  error.Merge(named);
  return false;
}

}  // namespace

bool LDxfParser::ConnectDsp() {
  CError local;
  if (!connection) {
    ctx->dspDisplayName = XAString();
    ctx->error.SetError(kNoConnection, 0);
    return false;
  }
  const bool connected = connection->Connect(local);
  ctx->dspDisplayName = connection->GetDisplayName();
  if (connected) return true;
  ctx->error.Merge(local);
  return false;
}

bool LDxfParser::WritePicToCatalog(XAString pictureName, XAString catalogDir) {
  DeviceFrame frame;
  frame.Convert(pic, ctx->o_override_display_points, ctx->o_color_hsv, frame.conversion);
  return WriteFrameToCatalog(frame, pictureName, catalogDir, ctx->error);
}

bool LDxfParser::WriteOutput(XAString outputName) {
  if (ctx->abortFlag) return false;
  const bool toEditor = ctx->o_dsp_toval;
  const bool localWrite = ctx->o_local_write;
  const bool display = ctx->o_dsp_display;
  const bool memory = ctx->o_dsp_memory;
  if (toEditor || localWrite || memory) {
    // The records sent are the ones written: the picture does not change in between.
    bool sent = false;
    DeviceFrame frame;
    if (connection) {
      frame.Convert(pic, ctx->o_override_display_points, ctx->o_color_hsv, ctx->error);
      sent = frame.count > 0 &&
             SendDeviceFrame(*connection, ctx->error, frame.records.Get(), frame.Colours(),
                             frame.count, frame.outputPoints, display, toEditor, memory,
                             ctx->o_dsp_cat_name.Text(), ctx->o_dsp_pic_name.Text());
    }
    if (!sent) {
      if (!ctx->error.IsError()) ctx->error.SetError("Write failed", 0);
      return false;
    }
    if (localWrite) {
      if (!WriteFrameToCatalog(frame, outputName, ctx->o_dest_dir, ctx->error)) return false;
      if (ctx->writtenInterface) {
        const XAString path = ctx->o_dest_dir.JoinPath(outputName.Text());
        ctx->writtenInterface->WriteAni(path.Text(), *ctx);
        if (ctx->error.IsError()) return false;
      }
    }
  } else if (display) {
    QueueSendJob(pic, &ctx->error, ctx->o_color_hsv, ctx->o_override_display_points, dspName.Text(),
                 ctx->o_dsp_cat_name.Text(), ctx->o_dsp_pic_name.Text());
  }
  ctx->DeliverPicture(kStageFinal, pic);
  return true;
}
