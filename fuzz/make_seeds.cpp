// Writes seed inputs for the fuzz targets whose inputs have no real files in the corpora, made
// with the project's own writers so that they follow the formats as they are today:
//   make_fuzz_seeds OUTPUT-FOLDER
// makes OUTPUT-FOLDER/<target>/ with a few small files each (cvpars, sppars, picfile,
// dspdatagram, dspreply, loggvorbis, lpreviewcodec, lpvstream, and lw32avi: uncompressed videos in
// every frame layout, with and without an index, cut short and declaring more frames than held).
// The seeds of the script-driven targets and of the settings text are kept as files in fuzz/seeds/.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "controller/dspdiscovery.h"
#include "params/cvpars_info.h"
#include "params/lcvtpars.h"
#include "picture/lpic.h"
#include "platform/posix/os_path.h"
#include "preview_params/lsuperpreviewpars.h"
#include "superpreview/recording/lpreviewcodec.h"
#include "superpreview/recording/lpreviewimage.h"
#include "superpreview/recording/lpveditor.h"
#include "superpreview/recording/lpvstream.h"
#include "system/cerror.h"
#include "system/larchivecrypt.h"
#include "system/larchivexstring.h"
#include "tests/superpreview/vorbis_test_util.h"
#include "tests/support/avi_files.h"

namespace {

namespace fs = std::filesystem;

fs::path out;
bool failed = false;

void Fail(const std::string &what) {
  std::fprintf(stderr, "make_fuzz_seeds: %s\n", what.c_str());
  failed = true;
}

void Put(const std::string &target, const std::string &name, const void *data, size_t size) {
  const fs::path folder = out / target;
  std::error_code error;
  fs::create_directories(folder, error);
  std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
  if (!file) Fail("cannot write " + (folder / name).string());
}

void Put(const std::string &target, const std::string &name, const XAString &bytes) {
  Put(target, name, bytes.Text(), static_cast<size_t>(bytes.Length()));
}

// The program's form of a path made here (Windows-1252 with escapes), as the program makes it of
// a name from the system: the output folder may be named in any language.
std::string ProgramName(const fs::path &path) {
  std::string name;
  if (!plat::FromOsPath(path.native(), name)) Fail("out of memory");
  return name;
}

std::string ReadWhole(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

LPicColor Colour(int r, int g, int b) {
  LPicColor c;
  c.Set(r, g, b);
  return c;
}

// A short open outline and a closed triangle with colours.
LPic Drawing(double shift) {
  LPic pic;
  for (int i = 0; i < 12; ++i)
    pic.AddPoint(LPicPoint(-0.5 + shift + i * 0.05, 0.1 * (i % 3), 0, Colour(255, 0, 0)));
  pic.AddPoint(LPicPoint(0.0, 0.5, 0, Colour(0, 255, 0)));
  pic.AddPoint(LPicPoint(0.3, -0.2, 0, Colour(0, 0, 255)));
  pic.AddPoint(LPicPoint(-0.3, -0.2, 0, Colour(255, 255, 255)));
  pic.AddPoint(LPicPoint(0.0, 0.5, 0, Colour(0, 255, 0)));
  return pic;
}

void ParameterRecords() {
  LArchiveXString cvp(65536);
  LCvtPars().Write(cvp, kCvtParsMaskSet);
  Put("cvpars", "defaults.cvp", cvp.GetContents());
  LArchiveXString spp(4096);
  LSuperPreviewPars().Write(spp, kSppMaskAll);
  Put("sppars", "defaults.spp", spp.GetContents());
}

void Pictures() {
  const LPic pic = Drawing(0.0);
  for (const bool colours : {false, true}) {
    const fs::path path = out / (colours ? "colours.pic.tmp" : "plain.pic.tmp");
    const CError saved = pic.SavePic(ProgramName(path).c_str(), colours);
    if (saved.IsError()) return Fail(std::string("SavePic: ") + saved.Text().Text());
    const std::string bytes = ReadWhole(path);
    Put("picfile", colours ? "colours.pic" : "plain.pic", bytes.data(), bytes.size());
    fs::remove(path);
  }
}

void ControllerLink() {
  const std::vector<uint8_t> announce = BuildDspListDatagram(1, 7, 0x0100007f, "Laser one");
  Put("dspdatagram", "announce", announce.data(), announce.size());
  const std::vector<uint8_t> probe = BuildDspProbe(2);
  Put("dspdatagram", "probe", probe.data(), probe.size());
  // Replies as the link reads them one after the other: done, an information and an error.
  LArchiveXString replies(256);
  replies.WriteCount(CError::kStateOk);
  for (const int32_t state : {CError::kStateInfo, CError::kStateError}) {
    const char text[] = "File not found";
    replies.WriteCount(state);
    replies.WriteCount(17);
    replies.WriteCount(static_cast<int32_t>(sizeof text - 1));
    replies.WriteBytes(text, sizeof text - 1);
  }
  Put("dspreply", "replies", replies.GetContents());
}

void Sound() {
  const std::string mono = vztest::EncodeVorbis(1, 8000, 800, 1);
  const std::string stereo = vztest::EncodeVorbis(2, 11025, 2000, 2, 300);
  if (mono.empty() || stereo.empty()) return Fail("EncodeVorbis failed");
  Put("loggvorbis", "mono.ogg", mono.data(), mono.size());
  Put("loggvorbis", "stereo.ogg", stereo.data(), stereo.size());
  const std::string chained = mono + stereo;
  Put("loggvorbis", "chained.ogg", chained.data(), chained.size());
}

void PreviewCodec() {
  std::vector<std::unique_ptr<LLaserPreviewImage>> frames;
  for (int f = 0; f < 3; ++f) {
    frames.push_back(std::make_unique<LLaserPreviewImage>());
    frames.back()->FromPic(Drawing(f * 0.02), 1000000 + f * 40000, 30000, 0, 0, 0, 0, 0);
  }
  LLaserPreviewCodec codec;
  if (!codec.InitFrequencyTables()) return Fail("InitFrequencyTables failed");
  for (const auto &frame : frames) (void)frame->Encode(codec, nullptr);
  if (!codec.BuildTables()) return Fail("BuildTables failed");
  LArchiveXString section(0);
  codec.Write(section);
  {
    LBitLArchive bits(&section);
    for (const auto &frame : frames) (void)frame->Encode(codec, &bits);
    bits.Flush();
  }
  Put("lpreviewcodec", "three_frames", section.GetContents());
}

// The target wraps its input in a container itself: its seed is a recording's payload.
void Recording() {
  const fs::path path = out / "recording.lpv.tmp";
  {
    LLaserPreviewStream stream;
    if (!stream.Create(ProgramName(path).c_str())) return Fail("cannot create a recording");
    LLaserPreviewImage image;
    for (int f = 0; f < 3; ++f) {
      const int64_t t = LLaserPreviewStream::kStartTime + int64_t{f} * 1000000;
      image.FromPic(Drawing(f * 0.02), t, 30000, 0, 0, 0, 0, 0);
      if (!stream.AddImage(0, 0, t, &image, 0, 0)) return Fail("AddImage failed");
    }
    const std::string ogg = vztest::EncodeVorbis(1, 8000, 8000, 1);
    if (!stream.AddSound(0, ogg.data(), static_cast<int32_t>(ogg.size())))
      return Fail("AddSound failed");
    stream.SetTimeRange(LLaserPreviewStream::kStartTime, LLaserPreviewStream::kStartTime + 3000000);
    const CError closed = LpvCloseRecording(stream);
    if (closed.IsError()) return Fail(std::string("closing: ") + closed.Text().Text());
  }
  const std::string file = ReadWhole(path);
  fs::remove(path);
  XAString bytes;
  char *to = bytes.NewBuffer(static_cast<int>(file.size()));
  if (!to) return Fail("out of memory");
  std::copy(file.begin(), file.end(), to);
  // The plain header (magic, version, a reserved text and block), then the container.
  LArchiveXString raw(bytes);
  for (int i = 0; i < 4; ++i) (void)raw.ReadU8();
  int32_t version = 0;
  (void)raw.ReadVersionEx(2, 0, version);
  XAString reserved;
  raw.ReadAString(reserved, 1024);
  (void)raw.SkipCountedBlock();
  LArchiveCrypt container;
  if (raw.IsError() || !container.Attach(&raw, false)) return Fail("cannot open the recording");
  const XAString payload = container.ReadStringOfSize(container.GetSize());
  if (container.IsError()) return Fail("cannot read the recording's payload");
  Put("lpvstream", "three_frames_with_sound", payload);
}

// Small uncompressed videos of every frame layout, whole and indexed, without an index and
// declaring a frame more than they hold, and cut inside their last frame.
void Videos() {
  for (const vztest::AviLayout &l : vztest::AviLayouts()) {
    const std::string name = std::string(l.name) + (l.topDown ? "-topdown" : "");
    const std::string whole = vztest::MakeLayoutAvi(l, 7, 5, 3);
    Put("lw32avi", name + ".avi", whole.data(), whole.size());
    const std::string loose = vztest::MakeLayoutAvi(l, 7, 5, 3, 4, false);
    Put("lw32avi", name + "-noindex.avi", loose.data(), loose.size());
    const std::string cut = loose.substr(0, loose.size() - 20);
    Put("lw32avi", name + "-cut.avi", cut.data(), cut.size());
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
    return 2;
  }
  out = argv[1];
  std::error_code error;
  fs::create_directories(out, error);
  ParameterRecords();
  Pictures();
  ControllerLink();
  Sound();
  PreviewCodec();
  Recording();
  Videos();
  return failed ? 1 : 0;
}
