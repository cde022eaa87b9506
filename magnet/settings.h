// The plug-in's web addresses: QVmagnet.ini beside the DLL, section [QVmagnet], each key with
// a built-in default. Windows only.
#pragma once
#include "web/http.h"
#include "web/text.h"

namespace qv::magnet {

struct MagnetSettings {
  Text fileListServiceBase;          // FileListServiceBase: scheme and host, no trailing slash
  Text resolverEndpointBase;         // ResolverEndpointBase: scheme and host, no trailing slash
  Text transferServerList;           // TransferServerList: 30 "http://host/" joined by "|"
  Text transferCookieSite;           // TransferCookieSite: the transfer servers' cookie domain
  Text sponsorPageAddress;           // SponsorPageAddress
  Text pluginUpdatePageAddress;      // PluginUpdatePageAddress
  Text pluginUpdateFallbackAddress;  // PluginUpdateFallbackAddress
  WebLimits limits;                  // ReplyBodyLimit (bytes), RequestTimeLimit (seconds)
  int probeTimeLimitMs = 60000;      // ProbeTimeLimit (seconds): all transfer probes of a resolution
};

// Read anew on each call, so an edited file takes effect with the next action.
MagnetSettings LoadMagnetSettings();
// Folder of QVmagnet.dll, without a trailing backslash (GBK).
Text PluginFolder();

}  // namespace qv::magnet
