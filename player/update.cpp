#include "player/update.h"

namespace qv {
// The update check lands with the update notice; until then the menu item does nothing.
void CheckPlayerUpdate() {}
}  // namespace qv
