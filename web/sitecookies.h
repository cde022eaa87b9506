// Cookies of a site in the per-user WinInet cookie store. Windows only.
#pragma once
#include <optional>

#include "web/cookies.h"

namespace qv {

// site: an address or a bare host (a leading dot, as in a cookie domain, is kept).
// A name with a value writes that cookie (once for the host, once more for its two-label
// domain); a name with an empty or omitted value deletes it; an empty name deletes every
// cookie of the site that can be deleted. When a name is given, *value receives the full
// cookie data of the second write. Result: success of that second write (true when
// deleting all).
bool SetSiteCookie(const Text& site, const Text& name = Text(), Text* value = nullptr,
                   std::optional<OleDate> expiry = std::nullopt);

// The cookie text of http://host, HttpOnly cookies included (they come first); with a name,
// CookieValue of that cookie ("name=value", empty when absent).
Text ReadSiteCookies(const Text& host, const Text& name = Text());

// Deleting every cookie of a site tries each cookie name at most once and gives up after
// this many names: a cookie the store refuses to delete (HttpOnly) must not keep it busy.
constexpr int kMaxSiteCookieDeletes = 64;

}  // namespace qv
