#include "player/subtitle_search.h"

namespace qv {
// The search window lands with the subtitle search; until then the button does nothing.
void ShowSubtitleSearch() {}
}  // namespace qv
