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

  // Viewer's controls. Texts are GBK unless marked UTF-8; numbers are decimal text. A setter
  // gives 1 when taken, 0 when refused (no media, out of range, no such track).
  kConfigTracks = 600,          // read-only: one track per line (CR LF), fields TAB-separated:
                                //   kind ("video"/"audio"/"subtitle"), id (per kind, used below),
                                //   codec, language tag, title, flags (comma-joined "default",
                                //   "forced", "external", "selected"), detail ("1920x1080" or
                                //   "2ch 48000Hz"; path of an external file)
  kConfigAudioTrack = 601,      // id of the sound track in use ("-1" none); set to switch while playing
  kConfigVideoTrack = 602,      // id of the picture track in use; set to switch
  kConfigSubtitleTrack = 603,   // id of the subtitle track shown, "-1" = none
  kConfigLanguages = 604,       // preferred languages for the next open, e.g. "zh,chi,zho,en"
  kConfigSubtitleDelay = 605,   // ms, signed, positive = later; kept for the rest of the media
  kConfigAudioDelay = 606,      // ms, signed, positive = later (-10000 .. 10000); kept for the rest of the media
  kConfigSpeed = 607,           // "0.25" .. "4", pitch kept; "1" plays without a filter
  kConfigFrameStep = 608,       // set "1": next frame, "-1": previous frame; leaves it paused
  kConfigScreenshot = 609,      // set a UTF-8 .png path: the frame on screen at its own size
  kConfigChapters = 610,        // read-only: one chapter per line: start ms TAB title
  kConfigAspect = 611,          // "auto", "4:3", "16:9", "1.85", "2.35"
  kConfigZoom = 612,            // "0" fit (letter-box), "1" crop to fill the window
  kConfigMediaInfo = 613,       // read-only: text about the media and its tracks (CR LF lines)
  kConfigOpenPath = 614,        // UTF-8 path or address for the next open (then the open's own
                                //   argument is ignored); cleared by that open
  kConfigSeekLanding = 615,     // read-only: "exact" or "keyframe", how the last seek landed
  kConfigDecoder = 616,         // read-only: "d3d11va", "dxva2" or "software"
  kConfigHwDecode = 617,        // "auto" (default) or "software"; taken at the next open
  kConfigSubtitleScale = 618,   // subtitle size factor, "1" default (0.25 .. 4)
  kConfigSubtitleMargin = 619,  // subtitle distance from the bottom, percent of the height
  kConfigSubtitleStyles = 620,  // "1" ASS styles used (default), "0" every cue in the default style
  kConfigScrubbing = 621,       // "1" while the progress bar is dragged: seeks coalesce and land
                                //   on key frames; "0" at release (then the usual rule)
  kConfigOsd = 622,             // set: a short message drawn over the picture for two seconds
  kConfigVideoOutput = 623,     // "auto" (default, GDI for now), "d3d11" (where a device can be
                                //   made) or "gdi"; taken at the next open

  // Subtitle timing found from the sound, and a second subtitle.
  kConfigSubtitleTimeScale = 640,     // cue times x this ("1" default, 0.5 .. 2); back to "1" at the next open
  kConfigSubtitleSync = 641,          // set "1": find the shown text subtitle's timing from the sound (0:
                                      //   nothing playing or no text subtitle shown); "0": cancel;
                                      //   "restore": cancel and back to the subtitle's own times.
                                      //   Reads "" / "running <percent>" / "done <confidence>" /
                                      //   "unclear <confidence>" / "no sound" / "failed" / "cancelled"
  kConfigSubtitleSplit = 642,         // "" or "<ms> <jump ms>": cues written from <ms> on move by <jump> more
  kConfigSubtitleSyncMegabytes = 643, // the most of a network file the sync reads, MiB (default 1024)
  kConfigSecondSubtitleTrack = 644,   // id of the second text subtitle shown with 603's, "-1" none
  kConfigSecondSubtitleDelay = 645,   // its own delay in ms, signed, positive = later
  kConfigSecondSubtitlePosition = 646, // "top" (default) or "bottom"
  kConfigSecondLanguages = 647,       // languages of the second subtitle picked at each open ("" none)
  // Pictures over the progress bar; the player asks and reads back without waiting.
  kConfigThumbnailAsk = 660,    // set "ms": the picture at that time is to be made; newest wins.
                                //   1 taken, 0 refused (nothing open, no picture track, a network
                                //   address while 662 is not "1")
  kConfigThumbnail = 661,       // read-only: the newest picture made so far (ThumbnailText:
                                //   asked ms, frame ms, width, height, base64 BGRA), "" none
  kConfigThumbnailNetwork = 662,  // "1": network addresses too (each picture costs requests);
                                  //   default "0"
  kConfigTags = 663,            // read-only: artist TAB title of the open media (GBK), "" none
  // Sound. The volume (APlayer_SetVolume) runs 0..200; above 100 through a limiter.
  kConfigNormalize = 670,       // "1" dynamic normalisation (quiet dialogue up, loud effects down), "0" off
  kConfigReplayGain = 671,      // "off" (default), "track" or "album" (album falls back to track)
  kConfigAudioDevice = 672,     // endpoint id of the output device; "" (default) follows Windows'
                                //   default device as it changes
  kConfigAudioDeviceInUse = 673,  // read-only: endpoint id of the device playing now ("" none)
  // The picture, kept from one media to the next (the engine's settings, not the media's).
  kConfigRotation = 650,        // the viewer's turn clockwise on top of the file's: "0", "90", "180", "270"
  kConfigDeinterlace = 651,     // "auto" (frames flagged interlaced), "on" (every frame) or "off"
  kConfigBrightness = 652,      // -100 .. 100, "0" untouched
  kConfigContrast = 653,        // -100 .. 100
  kConfigSaturation = 654,      // -100 .. 100
  kConfigGamma = 655,           // -100 .. 100
};

}  // namespace aplayer
