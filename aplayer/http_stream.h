// A readable, seekable IMFByteStream over WinInet: HTTP Range requests into a 64 KiB block
// cache, the cookie text sent on every request. Media Foundation has no http handler here.
#pragma once
#include <mfidl.h>
#include <windows.h>

#include <functional>
#include <string>

namespace aplayer {

struct HttpStreamStats {
  long requests = 0;        // HTTP requests sent
  long rangeRequests = 0;   // of those, starting past byte 0
};

// Progress of a fetch: bytes received of the bytes asked for.
typedef std::function<void(long long received, long long wanted)> HttpProgress;

IMFByteStream* CreateHttpByteStream(const std::wstring& url, const std::string& cookie, HttpProgress progress);
// Sends the first request and reads the first block. False on failure (unreachable, status
// not 200/206, dropped connection, aborted); *status gets the HTTP status (0 when none).
bool ConnectHttpByteStream(IMFByteStream* stream, int* status);
// Aborts every transfer of the stream from any thread; later reads fail at once.
void AbortHttpByteStream(IMFByteStream* stream);
HttpStreamStats HttpByteStreamStats(IMFByteStream* stream);

}  // namespace aplayer
