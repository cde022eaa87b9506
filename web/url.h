// Address splitting for the WinInet calls. Portable.
#pragma once
#include "web/text.h"

namespace qv {
Text UrlHost(const Text& address, bool domainOnly = false, bool keepPort = false);
int UrlPort(const Text& address);
Text UrlPath(const Text& address);
}  // namespace qv
