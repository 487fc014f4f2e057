#include <QtCore/qglobal.h>

#include "resources/resource_tables.h"

// Outside any namespace: the resource initialiser is a global function.
static void RegisterVzImages() {
  Q_INIT_RESOURCE(images);
}

namespace res {

void RegisterImages() {
  static const bool once = (RegisterVzImages(), true);
  (void)once;
}

}  // namespace res
