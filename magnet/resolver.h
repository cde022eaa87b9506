// The resolver window and the work behind it. Windows only; everything here is called on the
// host's GUI thread unless it says otherwise.
#pragma once
#include "plugins/qv_plugin.h"
#include "web/text.h"

namespace qv::magnet {

// Keeps the host's enciphered callback for the rest of the DLL's life.
void SetHostCallback(HostPlayCallback callback);

// Shows ResolverWindow modally and returns when the user closes it. When a window is already
// open (the tile clicked again from inside it), brings that one forward and returns.
void RunResolverWindow();

// The info hash of the input box; any thread (the box is read on the GUI thread).
Text InfoHashFromInput();

// The update notice of the plug-in, on the calling (worker) thread.
void CheckForUpdate();

// Runs fn on a new thread that holds a reference on this DLL until it ends, so that the host
// unloading the plug-in never pulls the code from under a running worker.
void StartWorker(void (*fn)(unsigned), unsigned argument);

}  // namespace qv::magnet
