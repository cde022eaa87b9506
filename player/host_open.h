// Playback requested by a plug-in: the host callbacks of the plug-in panel call this.
#pragma once
#include <optional>
#include <string>

namespace qv {

// Sets CurrentTitle to title, then, when a cookie is given (also an empty one), the engine's
// cookie configuration 1105, then opens address. Callable from any thread: the work is handed to
// the GUI thread and this returns at once, so a plug-in worker never waits for the GUI thread.
// The texts are copied.
void HostPlayMedia(const std::string& title, const std::string& address,
                   const std::optional<std::string>& cookie);

// The title of the media being opened (GUI thread).
std::string CurrentTitleText();

}  // namespace qv
