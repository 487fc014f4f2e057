// Files reaching the preview: drops from the desktop and the parameter files.
#include <QtCore/QUrl>

#include "platform/ui/text.h"
#include "superpreview/playback/ldroppedfiles.h"
#include "superpreview/playback/llppfile.h"
#include "superpreview/window/lsuperpreview.h"
#include "superpreview/window/lsuperpreview_player.h"

bool LSuperPreview::OnDrop(const QList<QUrl> &urls, uint32_t modifiers) {
  if (urls.isEmpty()) return false;
  HArray<XAString> list(0, static_cast<int32_t>(urls.size()) + 8192);
  for (const QUrl &url : urls) {
    // Only files of this machine are opened, under the very bytes of their names.
    const XAString name = plat::ui::LocalFileOf(url);
    if (name.IsEmpty()) continue;
    // Out of memory while the names are gathered abandons the whole drop.
    if (!AddDroppedPath(name, list)) return false;
  }
  const bool replace = (modifiers & (kShift | kCtrl)) == 0;
  player_->BeginPlaylistBatch();
  const bool ok = ProcessDroppedFiles(list, replace, *player_);
  player_->EndPlaylistBatch();
  return ok;
}

bool LSuperPreview::SaveParameters(const XAString &name) {
  return SaveLppParameters(*player_, name);
}

bool LSuperPreview::LoadParameters(const XAString &name) {
  ConnectParameters();
  return LoadLppParameters(*player_, name);
}
