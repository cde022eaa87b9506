// The update page format shared by both deliverables: a block between two occurrences of a
// marker, holding the latest version, the download address and the notes. Portable.
#pragma once
#include <functional>

#include "web/text.h"

namespace qv {

struct UpdateNotice {
  Text latest;
  Text download;
  Text notes;
  // A missing or empty key makes the check a failure.
  bool Complete() const { return !latest.empty() && !download.empty() && !notes.empty(); }
};

// Block = text between the first marker and the next; each key's value runs to the next "<".
// The player ignores letter case, the plug-in matches it exactly.
UpdateNotice ReadUpdateNotice(const Text& page, const Text& marker, bool ignoreCase);

// The leading decimal number of a text, 0 when there is none ("1.10" reads as 1.1).
double LeadingNumber(const Text& text);
// latest - current > 1e-7, both read as numbers.
bool IsNewerVersion(const Text& latest, const Text& current);

// The notes split at "|", every part preceded by CR LF. beforeEach runs before each part
// (the player dispatches pending messages there).
Text UpdateNotesLines(const Text& notes, const std::function<void()>& beforeEach = nullptr);

// Message texts of the check; currentVersion is the running program's version.
Text UpdateFailedText(const Text& currentVersion);
Text UpdateOfferText(const Text& currentVersion, const Text& latest, const Text& lines);
Text UpToDateText(const Text& currentVersion);

// Addresses taken from remote data go to the shell only when they are http:// or https://
// (any letter case), so a page cannot make the shell run a program or open a local file, and
// hold no double quote, space or control character, which would break out of the browser's
// quoted "%1" argument. Such addresses are refused, not repaired.
bool IsWebAddress(const Text& address);

}  // namespace qv
