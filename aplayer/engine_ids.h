// Engine states and configuration ids, named once: the engine and the player's binding both
// include this header.
#pragma once

namespace aplayer {

enum EngineState : int {
  kStateIdle = 0,      // nothing open (1 -> 0: the open failed)
  kStateOpening = 1,
  kStatePaused = 3,
  kStateActive = 4,    // counted as active by the progress display; the engine never reports it
  kStatePlaying = 5,
  kStateClosing = 6,   // closing or ended; 0 follows
};

enum ConfigId : int {
  kConfigCodecPath = 2,       // codec folder, ending with a backslash
  kConfigGuid = 3,            // fixed GUID text
  kConfigMute = 12,           // "1" on, anything else off
  kConfigSubtitle = 503,      // path of an .srt file to load
  kConfigCue = 505,           // read-only: the cue on screen (GBK, lines joined by CR LF)
  kConfigFramesPainted = 506, // read-only: video frames painted since the last open
  kConfigFrameTime = 507,     // read-only: media time (ms) of the video frame on screen
  kConfigFramesDropped = 508, // read-only: video frames dropped as late since the last open
  kConfigCookie = 1105,       // cookie text for the next network open
};

}  // namespace aplayer
