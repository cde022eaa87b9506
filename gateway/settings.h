// qvgate's settings: defaults, and the "key = value" config file that overrides them.
#pragma once
#include <string>
#include <vector>

#ifndef QV_CIPHER_KEY
#define QV_CIPHER_KEY "Q"
#endif

namespace qvgate {

struct Settings {
  // HTTP side. Loopback only unless the user opens it up on purpose.
  std::string listenAddress = "127.0.0.1";
  int listenPort = 8580;  // 0 picks a free port
  int httpThreads = 16;
  int keepAliveSeconds = 2;     // idle time allowed between requests of one connection
  int keepAliveRequests = 100;  // requests on one connection
  int headerTimeoutSeconds = 10;  // to send a request's line and headers
  int maxConnections = 512;
  int maxConnectionsPerClient = 64;

  // Who may ask. Loopback always may; allowedClients adds addresses and networks (CIDR).
  std::vector<std::string> allowedClients;
  std::vector<std::string> allowedHosts;  // host names besides localhost and this machine's addresses
  std::string accessKey;  // when set, every address starts with /k/<key>
  // Reverse proxies in front of the gateway: their Forwarded / X-Forwarded-For address is the
  // client. Anyone else sending those headers is refused unless a key is set.
  std::vector<std::string> trustedProxies;

  // BitTorrent side.
  std::string downloadDir = "qvgate-data";
  std::string torrentListen = "0.0.0.0:6881,[::]:6881";
  bool dht = true;
  bool lsd = false;
  bool upnp = false;
  bool natpmp = false;
  bool trackers = true;
  std::vector<std::string> trackerList;  // added to every torrent when trackers are on
  std::vector<std::string> peers;        // "host:port", connected for every torrent

  // The plug-in's text cipher key: the same one character as the player and the plug-in.
  std::string cipherKey = QV_CIPHER_KEY;

  // Bounds.
  long long maxDiskMb = 4096;
  int maxTorrents = 20;
  int maxStreams = 4;
  int maxStreamsPerClient = 3;
  // A transfer whose client takes nothing for this long gives its slot up to a request that
  // would otherwise get 503.
  int streamYieldSeconds = 5;
  int maxMetadataWaits = 4;
  int maxMetadataWaitsPerClient = 2;
  int metadataTimeoutSeconds = 60;
  int pieceTimeoutSeconds = 30;
  int tokenLifetimeSeconds = 24 * 3600;
  int maxListEntries = 1000;
  long long pieceCacheMb = 64;

  bool outgoingUtp = false;  // TCP for the connections we open (see StartSession)
  // Several known clients behind one address (a seedbox, a test swarm on loopback).
  bool multipleConnectionsPerAddress = false;

  // Streaming.
  bool boostPieces = true;    // pieces a reader is about to need get top priority
  int readaheadPieces = 4;
  int peerStallSeconds = 10;  // a peer holding our requests this long without a byte is let go

  bool log = true;
};

// Reads "key = value" lines ("#" and ";" start comments) over `settings`. Unknown keys and
// bad values are errors: the message names the line.
bool ParseSettings(const std::string& text, Settings& settings, std::string& error);
bool LoadSettingsFile(const std::string& path, Settings& settings, std::string& error);

struct AccessPolicy;
// The settings' allowed_clients, allowed_hosts and access_key as a policy; false with a
// message naming the bad entry.
bool MakeAccessPolicy(const Settings& settings, AccessPolicy& policy, std::string& error);

}  // namespace qvgate
