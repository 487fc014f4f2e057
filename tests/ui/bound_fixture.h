// A page in a top-level window with value handlers registered under names of the test's own, and a
// listener that records the changed notifications of a handler.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QtWidgets/QWidget>

#include "platform/ui/window.h"
#include "resources/resource_tables.h"
#include "values/controls/ldialog.h"
#include "values/core/lvaluehandlert.h"
#include "values/core/lvaluetyped.h"

namespace vztest {

struct Changed {
  int32_t flags;
};

class ChangeLog : public LMsgReceiverInterface, public LValueNotifyMsgDecoder {
 public:
  explicit ChangeLog(LValueHandler &h) : h_(h) { (void)h_.AttachReceiver(this, 0); }
  ~ChangeLog() override { (void)h_.DetachReceiver(this); }
  bool Receive(LMsg &m) override { return Decode(m); }
  void OnChanged(LValueNotifyMsg &m) override { flags.push_back(m.flags); }
  std::vector<int32_t> flags;

 private:
  LValueHandler &h_;
};

// A top-level window holding one empty page; `unique` makes value names that no other test uses.
class PageFixture {
 public:
  PageFixture() {
    top.resize(400, 300);
    (void)page.Create("Page", &top);
    page.Widget()->move(0, 0);
    top.show();
  }
  QWidget *Page() { return page.Widget(); }
  QWidget top;
  LDialog page;
};

inline std::string UniqueName(const char *stem) {
  static int n = 0;
  return std::string("UiTest") + std::to_string(++n) + "." + stem;
}

}  // namespace vztest
