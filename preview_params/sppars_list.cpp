// The generic layout of the parameter set: a page row where each part begins and a row per
// parameter outside the advanced group, in member order.
#include <cstddef>
#include <iterator>

#include "preview_params/lsuperpreviewpars.h"
#include "preview_params/sppars_descriptors.h"
#include "system/defines/harray.h"
#include "values/core/lautovaluerow.h"

namespace {

struct Page {
  SppParIndex first;
  const char *title;
};
constexpr Page kPages[] = {
    {SppParIndex::graphics_force, "Main"},
    {SppParIndex::fog_structure, "Fog"},
    {SppParIndex::force_generic_opengl, "OpenGL Setup"},
    {SppParIndex::draw_circle, "Test"},
    {SppParIndex::simulate, "Scanner Simulate Parameters"},
    {SppParIndex::bg0, "Background 1"},
    {SppParIndex::bg1, "Background 2"},
    {SppParIndex::bg2, "Background 3"},
    {SppParIndex::bg3, "Background 4"},
};

int32_t RowType(CvtParKind kind) {
  switch (kind) {
    case CvtParKind::kBool:
      return LAutoValueRow::kCheckbox;
    case CvtParKind::kInt:
      return LAutoValueRow::kNumber;
    case CvtParKind::kDouble:
    case CvtParKind::kFloat:
      return LAutoValueRow::kNumber2;
    case CvtParKind::kString:
      return LAutoValueRow::kText;
  }
  return LAutoValueRow::kEnd;
}

bool AddRow(HArray<LAutoValueRow> &rows, int32_t type, const XAString &name) {
  LAutoValueRow row;
  row.type = type;
  row.name = name;
  return rows.Add(row);
}

}  // namespace

bool LSuperPreviewPars::BuildParameterList(HArray<LAutoValueRow> &rows) {
  // A row that cannot be added (out of memory) is missing; the result still tells whether any is
  // there.
  (void)rows.Reset(0, 256);
  size_t page = 0;
  for (int i = 0; i < kSppParsCount; ++i) {
    const CvtParInfo &row = kSppParInfo[i];
    if (row.group & kSppClassNoList) continue;
    if (page < std::size(kPages) && static_cast<int>(kPages[page].first) == i) {
      (void)AddRow(rows, LAutoValueRow::kPage, XAString(kPages[page].title));
      ++page;
    }
    (void)AddRow(rows, RowType(row.kind), SuperPreviewRegistryPath(XAString(row.name)));
  }
  (void)AddRow(rows, LAutoValueRow::kEnd, XAString());
  (void)rows.SetGrowBy(0);
  return rows.Count() > 0;
}
