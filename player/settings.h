// Settings of the player: keys of the [QVplayer] section of QVplayer.ini beside the program.
// Every web address the player uses is such a setting, with a built-in default.
#pragma once
#include <string>

namespace qv {

// The folder that holds QVplayer.exe, without a trailing backslash (GBK).
std::string ProgramDirectory();

// The value of key in QVplayer.ini, or builtInDefault when the file or the key is missing.
// Read afresh on every call, so a changed file counts at once.
std::string ReadSetting(const std::string& key, const std::string& builtInDefault);

// The link settings of the main menu and the about text, each with its built-in default:
// SponsorPageAddress, CodecPackAddress, ContactLinkAddress, GroupLinkAddress,
// FeedbackPageAddress, HelpPageAddress, DisclaimerPageAddress, UpdatePageAddress,
// OfficialSiteText, ContactNumberText. An unknown key gives the ini value or empty.
std::string LinkSetting(const std::string& key);

}  // namespace qv
