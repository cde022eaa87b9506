// Text rules of the player's open actions and captions. Portable: no <windows.h>.
#pragma once
#include <cstddef>
#include <string>

namespace qv {

using Text = std::string;

// The part of text after the last separator, found on GBK character boundaries only (so the
// trail byte of a two-byte character never counts as a backslash). The whole text when the
// separator is absent or empty; empty when the text ends with it.
Text TextAfterLast(const Text& text, const Text& separator);

// The title of a path or address handed in from outside (command line, drop, second start): the
// text after the last backslash or slash.
Text TitleOfPath(const Text& pathOrAddress);

// At most maxBytes bytes of a GBK text, never ending inside a two-byte character: a character
// that would be cut in half is left out whole.
Text TextHeadBytes(const Text& text, std::size_t maxBytes);

// The title a media's tags give (the engine's "artist TAB title", GBK): "artist – title", the
// title alone without an artist; empty without a title (the file name is better then).
Text TagTitle(const Text& artistTabTitle);

// The caption's share of a title.
constexpr std::size_t kCaptionTitleBytes = 55;

}  // namespace qv
