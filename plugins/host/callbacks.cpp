// The two HostPlayCallbacks. A plug-in may call them from any of its threads: the texts are copied
// (and deciphered) here, before the call returns, and handed on to the sink, which queues the work
// for the GUI thread.
#include <mutex>

#include "plugin_host.h"
#include "web/cipher.h"

namespace qv {

namespace {
std::mutex& SinkLock() {
  static std::mutex m;
  return m;
}
HostPlaySink& Sink() {
  static HostPlaySink sink;
  return sink;
}

std::string Plain(const char* text) { return text ? std::string(text) : std::string(); }
std::string Deciphered(const char* text) { return text ? PluginTextDecode(text, PluginCipherKey()) : std::string(); }

void Deliver(std::string title, std::string address, std::optional<std::string> cookie) {
  HostPlaySink sink;
  {
    std::lock_guard<std::mutex> lock(SinkLock());
    sink = Sink();
  }
  if (sink) sink(title, address, cookie);
}
}  // namespace

void SetHostPlaySink(HostPlaySink sink) {
  std::lock_guard<std::mutex> lock(SinkLock());
  Sink() = std::move(sink);
}

void QV_STDCALL HostPlayPlain(const char* title, const char* address, const char* cookies) {
  try {
    std::optional<std::string> cookie;
    if (cookies) cookie = Plain(cookies);
    Deliver(Plain(title), Plain(address), std::move(cookie));
  } catch (...) {
    // Nothing may unwind into the plug-in.
  }
}

void QV_STDCALL HostPlayEnciphered(const char* title, const char* address, const char* cookies) {
  try {
    std::optional<std::string> cookie;
    if (cookies) cookie = Deciphered(cookies);
    Deliver(Deciphered(title), Deciphered(address), std::move(cookie));
  } catch (...) {
  }
}

}  // namespace qv
