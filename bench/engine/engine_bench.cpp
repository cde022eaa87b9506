// Our engine (through APlayerCaller.dll, as the player uses it) against the floor: a minimal
// FFmpeg loop (libavformat, libavcodec, swscale to BGRA at the size shown, the sound decoded
// and resampled, frames paced to their times and painted with StretchDIBits), on the same
// 1080p clip in one run. Printed: time from open to the first painted frame, process CPU over 10 s of playback,
// the engine's dropped frames (508) and its memory; run under media_server.py, also a seek over a
// slow link (200 ms, 12 Mbit/s: time from the seek to the first new picture) and the same clip as
// HLS against one MP4 over that link (first picture, bytes sent). Ratios are printed,
// never asserted. Then the engine at 1.5x against itself at 1x on the same clip (the tempo
// filter's cost). Then one row per heavy clip (1080p60 H.264, 2160p HEVC 10-bit): CPU and pictures shown and
// dropped for the engine with hardware decoding allowed (617 "auto"; 616 names what decoded)
// and forced off ("software"), drawing through GDI and through Direct3D 11 (623), and for the
// floor loop. Last, the seek-bar pictures: time from the ask (660) to the picture (661), median and
// 95th, on the 1080p, 1080p60 and 4K clips, and the playing clip's CPU and dropped frames alone
// and with a picture asked every 50 ms.
//   engine_bench.exe [rounds] [file]   (default: the corpus's 1080p clip; make the corpus with
//                                       tests/aplayer/make_corpus.py --bench <build>/corpus)
//   QV_BENCH_HEAVY=<clip> engine_bench.exe   (that heavy clip's rows alone)
//   QV_BENCH_HLS=1 engine_bench.exe          (HLS against MP4 over the slow link alone)
//   QV_BENCH_THUMBS=1 engine_bench.exe        (the seek-bar pictures' rows alone)
#include <windows.h>
// needs windows.h before it
#include <psapi.h>
#include <wininet.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <type_traits>
#include <thread>
#include <vector>

namespace {

const int kPlaySeconds = 10;

double Now() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / freq.QuadPart;
}

double CpuSeconds() {
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  auto v = [](FILETIME f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 1e7; };
  return v(k) + v(u);
}

PROCESS_MEMORY_COUNTERS_EX Memory() {
  PROCESS_MEMORY_COUNTERS_EX m{};
  m.cb = sizeof(m);
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof(m));
  return m;
}

double Mib(SIZE_T bytes) { return bytes / 1048576.0; }

void Pump(double seconds, const std::atomic<bool>* until = nullptr) {
  double end = Now() + seconds;
  while (Now() < end && !(until && *until)) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
}

HWND MakeWindow(const wchar_t* cls, WNDPROC proc) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  RegisterClassW(&wc);
  RECT rc = {0, 0, 640, 480};
  AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE);
  return CreateWindowW(cls, cls, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                       nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

struct Result {
  double firstFrame = -1;  // seconds from open
  double cpu = 0;          // seconds over the playback window
  double seconds = 0;      // the playback window
  int shown = 0;           // pictures painted over it
  int dropped = -1;        // frames dropped as late over it (-1: not told)
  std::string decoder;     // the engine's 616
  SIZE_T privateBefore = 0, privatePeak = 0;  // private bytes before the open, highest while playing
};

// ---- ours ----

// The wrapper's functions, bound by name as the player binds them.
struct Wrapper {
  int(WINAPI* create)(HWND, int, int, int, int, void*, void*, void*, void*, void*, void*, void*, void*) = nullptr;
  int(WINAPI* open)(int, const char*) = nullptr;
  const char*(WINAPI* config)(int, int) = nullptr;
  int(WINAPI* setConfig)(int, int, const char*) = nullptr;
  int(WINAPI* pause)(int) = nullptr;
  int(WINAPI* close)(int) = nullptr;
  int(WINAPI* destroy)(int) = nullptr;
  bool Load(const std::string& programDir) {
    HMODULE dll = LoadLibraryA((programDir + "\\APlayerCaller.dll").c_str());
    if (!dll) return false;
    auto bind = [dll](auto& f, const char* name) { f = reinterpret_cast<std::decay_t<decltype(f)>>(GetProcAddress(dll, name)); };
    bind(create, "APlayer_Create");
    bind(open, "APlayer_OpenA");
    bind(config, "APlayer_GetConfigA");
    bind(setConfig, "APlayer_SetConfigA");
    bind(pause, "APlayer_Pause");
    bind(close, "APlayer_Close");
    bind(destroy, "APlayer_Destroy");
    return create && open && config && setConfig && pause && close && destroy;
  }
};

// subtitle: a file loaded through 503 before the open ("" none); speed: set through 607 once
// the first picture is shown (null: 1x).
Result RunOurs(const std::string& programDir, const std::string& file, const char* hwDecode = "auto",
               double playSeconds = kPlaySeconds, const char* output = "auto", const std::string& subtitle = "",
               const char* speed = nullptr, int sweepEveryMs = 0, const char* deinterlace = nullptr) {
  Result r;
  Wrapper w;
  if (!w.Load(programDir)) return r;
  auto create = w.create;
  auto open = w.open;
  auto config = w.config;
  auto setConfig = w.setConfig;
  auto close = w.close;
  auto destroy = w.destroy;
  HWND host = MakeWindow(L"BenchOursHost", DefWindowProcW);
  int h = create(host, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!subtitle.empty()) setConfig(h, 503, subtitle.c_str());
  Pump(0.3);
  setConfig(h, 617, hwDecode);
  setConfig(h, 623, output);
  if (deinterlace) setConfig(h, 651, deinterlace);
  r.privateBefore = Memory().PagefileUsage;
  double start = Now();
  open(h, file.c_str());
  while (Now() - start < 15) {
    Pump(0.001);
    if (atoi(config(h, 506)) > 0) {
      r.firstFrame = Now() - start;
      break;
    }
  }
  if (speed) {
    // The speed change re-syncs by a seek: measured from when it has settled.
    setConfig(h, 607, speed);
    Pump(0.5);
  }
  double cpu0 = CpuSeconds(), t0 = Now();
  int shown0 = atoi(config(h, 506)), dropped0 = atoi(config(h, 508));
  int step = sweepEveryMs > 0 ? sweepEveryMs : 100;
  for (int i = 0; i < playSeconds * 1000 / step; ++i) {
    // A pointer sweeping the progress bar: a seek-bar picture asked at each step, all over the clip.
    if (sweepEveryMs > 0) setConfig(h, 660, std::to_string((i * 7919LL) % (static_cast<long long>(playSeconds) * 1000)).c_str());
    Pump(step / 1000.0);
    r.privatePeak = std::max(r.privatePeak, Memory().PagefileUsage);
  }
  r.cpu = CpuSeconds() - cpu0;
  r.seconds = Now() - t0;
  r.shown = atoi(config(h, 506)) - shown0;
  r.decoder = config(h, 616);
  const char* dropped = config(h, 508);
  if (dropped && *dropped) r.dropped = atoi(dropped) - dropped0;
  close(h);
  Pump(0.5);
  destroy(h);
  Pump(0.2);
  DestroyWindow(host);
  return r;
}

// ---- a seek over a slow link ----

// Opens the corpus's 720p clip (6 Mbit/s) over media_server.py's /link (200 ms, 12 Mbit/s),
// plays 2 s, seeks to 13.3 s (3.3 s past a key frame) and times the first new picture.
// Negative: no picture came (or no server).
double SeekOverSlowLink(const std::string& programDir, std::string* landing) {
  char port[32] = {};
  DWORD n = GetEnvironmentVariableA("QV_MEDIA_PORT", port, sizeof(port));
  if (!n || n >= sizeof(port)) return -1;
  HMODULE dll = LoadLibraryA((programDir + "\\APlayerCaller.dll").c_str());
  if (!dll) return -1;
  auto create = reinterpret_cast<int(WINAPI*)(HWND, int, int, int, int, void*, void*, void*, void*, void*, void*,
                                              void*, void*)>(GetProcAddress(dll, "APlayer_Create"));
  auto open = reinterpret_cast<int(WINAPI*)(int, const char*)>(GetProcAddress(dll, "APlayer_OpenA"));
  auto config = reinterpret_cast<const char*(WINAPI*)(int, int)>(GetProcAddress(dll, "APlayer_GetConfigA"));
  auto seek = reinterpret_cast<int(WINAPI*)(int, int)>(GetProcAddress(dll, "APlayer_SetPosition"));
  auto destroy = reinterpret_cast<int(WINAPI*)(int)>(GetProcAddress(dll, "APlayer_Destroy"));
  HWND host = MakeWindow(L"BenchSeekHost", DefWindowProcW);
  int h = create(host, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::string url = std::string("http://127.0.0.1:") + port + "/link/seek720_h264.mp4";
  open(h, url.c_str());
  double result = -1, start = Now();
  while (Now() - start < 20 && atoi(config(h, 506)) == 0) Pump(0.01);
  if (atoi(config(h, 506)) > 0) {
    Pump(2);
    // The new picture is the first one shown from past the seek's key frame (10 s); those
    // before it are still the old place playing on.
    int before = atoi(config(h, 507));
    double asked = Now();
    seek(h, 13300);
    while (Now() - asked < 20 && result < 0) {
      Pump(0.001);
      if (atoi(config(h, 507)) >= before + 5000) result = Now() - asked;
    }
    *landing = config(h, 615);
  }
  destroy(h);
  Pump(0.2);
  DestroyWindow(host);
  return result;
}

// ---- HLS against one MP4 over the slow link ----

double Ratio(double a, double b);

// media_server.py's bytes written so far on its /link route; -1 when it does not answer.
long long LinkBytesServed(const std::string& port) {
  HINTERNET net = InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (!net) return -1;
  std::string url = "http://127.0.0.1:" + port + "/served";
  HINTERNET req = InternetOpenUrlA(net, url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
  std::string body;
  char buf[4096];
  DWORD got = 0;
  while (req && InternetReadFile(req, buf, sizeof buf, &got) && got) body.append(buf, got);
  if (req) InternetCloseHandle(req);
  InternetCloseHandle(net);
  std::size_t at = body.find("link ");
  if (!req) return -1;
  return at == std::string::npos ? 0 : atoll(body.c_str() + at + 5);
}

// The corpus's 720p clip as one MP4 and as HLS (5 s segments of the same streams) over /link:
// time from the open to the first picture, and the bytes the server sent for 5 s of playback.
void HlsRows(const std::string& programDir) {
  char port[32] = {};
  DWORD n = GetEnvironmentVariableA("QV_MEDIA_PORT", port, sizeof(port));
  if (!n || n >= sizeof(port)) {
    printf("HLS against MP4: not measured (run under tests/aplayer/media_server.py --root %s/corpus)\n",
           QV_BINARY_DIR);
    return;
  }
  HMODULE dll = LoadLibraryA((programDir + "\\APlayerCaller.dll").c_str());
  if (!dll) return;
  auto create = reinterpret_cast<int(WINAPI*)(HWND, int, int, int, int, void*, void*, void*, void*, void*, void*,
                                              void*, void*)>(GetProcAddress(dll, "APlayer_Create"));
  auto open = reinterpret_cast<int(WINAPI*)(int, const char*)>(GetProcAddress(dll, "APlayer_OpenA"));
  auto config = reinterpret_cast<const char*(WINAPI*)(int, int)>(GetProcAddress(dll, "APlayer_GetConfigA"));
  auto destroy = reinterpret_cast<int(WINAPI*)(int)>(GetProcAddress(dll, "APlayer_Destroy"));
  double first[2] = {-1, -1};
  long long bytes[2] = {-1, -1};
  const char* names[2] = {"seek720_h264.mp4", "hls720.m3u8"};
  for (int i = 0; i < 2; ++i) {
    HWND host = MakeWindow(L"BenchHlsHost", DefWindowProcW);
    int h = create(host, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    long long before = LinkBytesServed(port);
    std::string url = std::string("http://127.0.0.1:") + port + "/link/" + names[i];
    double start = Now();
    open(h, url.c_str());
    while (Now() - start < 20 && atoi(config(h, 506)) == 0) Pump(0.005);
    if (atoi(config(h, 506)) > 0) {
      first[i] = Now() - start;
      Pump(5);
      bytes[i] = LinkBytesServed(port) - before;
    }
    destroy(h);
    Pump(0.3);
    DestroyWindow(host);
  }
  if (first[0] < 0 || first[1] < 0) {
    printf("HLS against MP4: no picture (MP4 %.3f s, HLS %.3f s; make the corpus with --bench)\n", first[0], first[1]);
    return;
  }
  printf("HLS against MP4 over 200 ms / 12 Mbit/s: first picture HLS %.3f s / MP4 %.3f s = ratio %.2f; "
         "bytes for 5 s of play HLS %.1f MiB / MP4 %.1f MiB\n",
         first[1], first[0], Ratio(first[1], first[0]), bytes[1] / 1048576.0, bytes[0] / 1048576.0);
}

// ---- the floor ----

struct Floor;
Floor* g_floor = nullptr;

struct Floor {
  HWND window = nullptr;
  std::mutex lock;
  std::vector<uint8_t> frame;  // BGRA, top-down
  int w = 0, h = 0;
  std::atomic<bool> painted{false}, stop{false};
  std::atomic<int> dropped{0}, shown{0};

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT && g_floor) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      std::lock_guard<std::mutex> g(g_floor->lock);
      if (!g_floor->frame.empty()) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = g_floor->w;
        bi.bmiHeader.biHeight = -g_floor->h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        RECT rc;
        GetClientRect(hwnd, &rc);
        StretchDIBits(dc, (rc.right - g_floor->w) / 2, (rc.bottom - g_floor->h) / 2, g_floor->w, g_floor->h, 0, 0,
                      g_floor->w, g_floor->h, g_floor->frame.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
        g_floor->painted = true;
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  static AVCodecContext* OpenDecoder(AVFormatContext* fmt, int stream) {
    if (stream < 0) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) return nullptr;
    avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar);
    ctx->thread_count = 0;  // as many as the machine has
    if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
    return ctx;
  }

  // Demuxes and decodes until stopped: video frames wait for their time (or are dropped when
  // a frame interval late), then are converted and handed to the window; sound is resampled
  // to 16-bit stereo and thrown away.
  void Decode(const std::string& file) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return;
    avformat_find_stream_info(fmt, nullptr);
    int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int as = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, vs, nullptr, 0);
    AVCodecContext* video = OpenDecoder(fmt, vs);
    AVCodecContext* audio = OpenDecoder(fmt, as);
    SwrContext* swr = nullptr;
    if (audio) {
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, audio->sample_rate, &audio->ch_layout,
                          audio->sample_fmt, audio->sample_rate, 0, nullptr);
      if (swr && swr_init(swr) < 0) swr_free(&swr);
    }
    SwsContext* sws = nullptr;
    std::vector<uint8_t> pcm;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    double clockStart = -1, firstPts = 0;
    const double interval = vs >= 0 ? av_q2d(av_inv_q(fmt->streams[vs]->avg_frame_rate)) : 0.04;
    while (video && !stop && av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == as && audio && avcodec_send_packet(audio, pkt) >= 0) {
        while (avcodec_receive_frame(audio, f) >= 0) {
          if (!swr) continue;
          pcm.resize(static_cast<size_t>(f->nb_samples + 256) * 4);
          uint8_t* out = pcm.data();
          swr_convert(swr, &out, f->nb_samples + 256, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        }
      } else if (pkt->stream_index == vs && avcodec_send_packet(video, pkt) >= 0) {
        while (!stop && avcodec_receive_frame(video, f) >= 0) {
          double pts = f->best_effort_timestamp * av_q2d(fmt->streams[vs]->time_base);
          if (clockStart < 0) {
            clockStart = Now();
            firstPts = pts;
          }
          double due = clockStart + (pts - firstPts);
          if (Now() > due + interval) {
            ++dropped;
            continue;
          }
          while (!stop && Now() < due) Sleep(1);
          // Scaled once, by swscale, to the size shown (aspect kept), as a player does.
          RECT rc;
          GetClientRect(window, &rc);
          double scale =
              std::min(static_cast<double>(rc.right) / f->width, static_cast<double>(rc.bottom) / f->height);
          int sw = std::max(2, static_cast<int>(f->width * scale));
          int sh = std::max(2, static_cast<int>(f->height * scale));
          sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), sw, sh,
                                     AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
          {
            std::lock_guard<std::mutex> g(lock);
            w = sw;
            h = sh;
            frame.resize(static_cast<size_t>(w) * h * 4);
            uint8_t* dst[1] = {frame.data()};
            int stride[1] = {w * 4};
            sws_scale(sws, f->data, f->linesize, 0, h, dst, stride);
          }
          ++shown;
          InvalidateRect(window, nullptr, FALSE);
        }
      }
      av_packet_unref(pkt);
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    sws_freeContext(sws);
    swr_free(&swr);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avformat_close_input(&fmt);
  }

  Result Run(const std::string& file, double playSeconds = kPlaySeconds) {
    Result r;
    g_floor = this;
    window = MakeWindow(L"BenchFloor", &Floor::Proc);
    Pump(0.3);
    double start = Now();
    std::thread worker([&] { Decode(file); });
    while (Now() - start < 15 && !painted) Pump(0.001, &painted);
    if (painted) r.firstFrame = Now() - start;
    double cpu0 = CpuSeconds(), t0 = Now();
    int shown0 = shown, dropped0 = dropped;
    Pump(playSeconds);
    r.cpu = CpuSeconds() - cpu0;
    r.seconds = Now() - t0;
    r.shown = shown - shown0;
    r.dropped = dropped - dropped0;
    stop = true;
    worker.join();
    DestroyWindow(window);
    g_floor = nullptr;
    return r;
  }
};

std::string Dir(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

// A busy ASS track: two styled lines (a bordered, blurred dialogue line and a rotated sign at the
// top) changing every 200 ms for the whole clip.
std::string WriteBusyAss(const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return std::string();
  fputs("[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\n"
        "Style: Line,Arial,72,&H0000FFFF,&H000000FF,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,4,2,2,40,40,60,1\n"
        "Style: Sign,Arial,64,&H00FF00FF,&H000000FF,&H00202020,&H00000000,-1,0,0,0,100,100,0,0,1,3,0,8,40,40,40,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n", f);
  for (int i = 0; i < 60 * 5; ++i) {
    int cs = i * 20;
    char line[512];
    snprintf(line, sizeof line,
             "Dialogue: 0,0:%02d:%02d.%02d,0:%02d:%02d.%02d,Line,,0,0,0,,{\\blur2}Dialogue line number %d, moving on\n"
             "Dialogue: 1,0:%02d:%02d.%02d,0:%02d:%02d.%02d,Sign,,0,0,0,,{\\frz%d\\pos(%d,160)}SIGN %d\n",
             cs / 6000, cs / 100 % 60, cs % 100, (cs + 20) / 6000, (cs + 20) / 100 % 60, (cs + 20) % 100, i,
             cs / 6000, cs / 100 % 60, cs % 100, (cs + 20) / 6000, (cs + 20) / 100 % 60, (cs + 20) % 100, i % 20 - 10,
             400 + (i * 37) % 1100, i);
    fputs(line, f);
  }
  fclose(f);
  return path;
}

// Length of a media file in seconds (0 when it does not open).
double Length(const std::string& file) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return 0;
  avformat_find_stream_info(fmt, nullptr);
  double seconds = fmt->duration > 0 ? fmt->duration / 1e6 : 0;
  avformat_close_input(&fmt);
  return seconds;
}

// Enlarging 854x480 pictures to 1920x1080 BGRA: bilinear (what shrinking uses) against the
// bicubic with full-width chroma the engine enlarges with, and Lanczos; CPU per picture.
void ScaleRows() {
  const std::string file = Dir(std::string(QV_BINARY_DIR "/corpus/mp4_h264_854x480.mp4"));
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return;
  avformat_find_stream_info(fmt, nullptr);
  int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = index >= 0 ? avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id) : nullptr;
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  std::vector<AVFrame*> frames;
  if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar) >= 0 &&
      avcodec_open2(ctx, codec, nullptr) >= 0) {
    AVPacket* pkt = av_packet_alloc();
    while (frames.size() < 50 && av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == index && avcodec_send_packet(ctx, pkt) >= 0) {
        AVFrame* f = av_frame_alloc();
        while (avcodec_receive_frame(ctx, f) >= 0 && frames.size() < 50) {
          frames.push_back(f);
          f = av_frame_alloc();
        }
        av_frame_free(&f);
      }
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  if (!frames.empty()) {
    const int w = 1920, h = 1080;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int stride[4] = {w * 4, 0, 0, 0};
    struct Filter { const char* name; int flags; } filters[] = {
        {"bilinear", SWS_BILINEAR},
        {"bicubic", SWS_BICUBIC},
        {"bicubic, full-width chroma", SWS_BICUBIC | SWS_FULL_CHR_H_INT},
        {"lanczos", SWS_LANCZOS},
        {"lanczos, full-width chroma", SWS_LANCZOS | SWS_FULL_CHR_H_INT},
    };
    printf("\nenlarging %dx%d to %dx%d, %zu pictures:\n", frames[0]->width, frames[0]->height, w, h, frames.size());
    for (const Filter& filter : filters) {
      SwsContext* sws = sws_getContext(frames[0]->width, frames[0]->height, static_cast<AVPixelFormat>(frames[0]->format),
                                       w, h, AV_PIX_FMT_BGRA, filter.flags, nullptr, nullptr, nullptr);
      double cpu0 = CpuSeconds();
      for (AVFrame* f : frames) sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
      printf("  %-28s %6.2f ms CPU a picture\n", filter.name, (CpuSeconds() - cpu0) * 1000 / frames.size());
      sws_freeContext(sws);
    }
  }
  for (AVFrame*& f : frames) av_frame_free(&f);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
}

// The heavy clips: what the drop policy and the decoders do where decoding in full costs more
// than the machine has.
void HeavyRows(const std::string& programDir, const std::string& only) {
  const char* clips[] = {"hd1080p60_h264.mp4", "uhd2160_hevc10.mkv"};
  printf("\n%-20s %-26s %8s %7s %9s %8s\n", "clip", "path", "CPU s", "play s", "shown/s", "dropped");
  for (const char* clip : clips) {
    if (!only.empty() && only != clip) continue;
    std::string file = Dir(std::string(QV_BINARY_DIR "/corpus/") + clip);
    double length = Length(file);
    if (length <= 0) {
      printf("%-20s missing: make_corpus.py --bench\n", clip);
      continue;
    }
    // From the first picture to a little before the end, at most the usual 10 s.
    double play = std::min<double>(kPlaySeconds, length - 1.0);
    RunOurs(programDir, file, "software", 1);  // warm-up
    auto row = [&](const std::string& path, const Result& r) {
      printf("%-20s %-26s %8.2f %7.2f %9.1f %8d\n", clip, path.c_str(), r.cpu, r.seconds,
             r.seconds > 0 ? r.shown / r.seconds : 0, r.dropped);
    };
    for (const char* mode : {"software", "auto"}) {
      Result r = RunOurs(programDir, file, mode, play);
      row(std::string("engine ") + mode + " (" + r.decoder + ")", r);
    }
    for (const char* output : {"gdi", "d3d11"}) {
      Result r = RunOurs(programDir, file, "auto", play, output);
      row(std::string("engine auto, ") + output, r);
    }
    Floor f;
    row("floor loop", f.Run(file, play));
  }
}

// Seek-bar pictures: from the ask (660) to the picture (661), each at a time of its own bucket,
// on a paused clip; then the clip playing alone and with a picture asked every 50 ms (a sweep
// over the clip: after its first pass most asks are answered from the cache, as a pointer's are).
void ThumbnailRows(const std::string& programDir) {
  const char* clips[] = {"hd1080_h264.mp4", "hd1080p60_h264.mp4", "uhd2160_hevc10.mkv"};
  printf("\n%-20s %14s %14s %9s | %-14s %8s %8s\n", "seek-bar pictures", "median ask ms", "95th ask ms", "pictures",
         "playing", "CPU s", "dropped");
  for (const char* clip : clips) {
    std::string file = Dir(std::string(QV_BINARY_DIR "/corpus/") + clip);
    double length = Length(file);
    if (length <= 1) {
      printf("%-20s missing: make_corpus.py --bench\n", clip);
      continue;
    }
    Wrapper w;
    if (!w.Load(programDir)) return;
    HWND host = MakeWindow(L"BenchThumbHost", DefWindowProcW);
    int h = w.create(host, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    w.open(h, file.c_str());
    double start = Now();
    while (Now() - start < 15 && atoi(w.config(h, 506)) == 0) Pump(0.01);
    w.pause(h);
    Pump(0.3);
    std::vector<double> ms;
    // Each ask in a bucket of its own (0.5 s at least), so none comes from the cache; in shuffled order.
    const int kAsks = std::max(2, std::min(24, static_cast<int>(length * 2) - 1));
    for (int i = 0; i < kAsks; ++i) {
      int slot = (i * 7) % kAsks;
      long long at = static_cast<long long>((slot + 0.5) * length * 1000 / kAsks);
      std::string asked = std::to_string(at);
      double t0 = Now();
      if (!w.setConfig(h, 660, asked.c_str())) break;
      while (Now() - t0 < 10) {
        std::string text = w.config(h, 661);
        if (text.compare(0, asked.size() + 1, asked + "\t") == 0) {
          ms.push_back((Now() - t0) * 1000);
          break;
        }
        Pump(0.001);
      }
    }
    w.close(h);
    Pump(0.5);
    w.destroy(h);
    DestroyWindow(host);
    std::sort(ms.begin(), ms.end());
    double median = ms.empty() ? -1 : ms[ms.size() / 2];
    double p95 = ms.empty() ? -1 : ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    double play = std::min<double>(kPlaySeconds, length - 1.0);
    Result alone = RunOurs(programDir, file, "auto", play);
    Result swept = RunOurs(programDir, file, "auto", play, "auto", "", nullptr, 50);
    printf("%-20s %14.1f %14.1f %6zu/%-2d | %-14s %8.2f %8d\n", clip, median, p95, ms.size(), kAsks, "alone",
           alone.cpu, alone.dropped);
    printf("%-20s %14s %14s %9s | %-14s %8.2f %8d\n", "", "", "", "", "asked / 50 ms", swept.cpu, swept.dropped);
  }
}

// The picture path's own costs: deinterlacing a 1080i clip (651 "auto" against "off"), tone
// mapping the 4K HDR clip through each presenter, and the enlarging filter.
void PictureRows(const std::string& programDir) {
  printf("\n%-24s %-30s %8s %7s %9s %8s\n", "clip", "path", "CPU s", "play s", "shown/s", "dropped");
  auto row = [](const char* clip, const std::string& path, const Result& r) {
    printf("%-24s %-30s %8.2f %7.2f %9.1f %8d\n", clip, path.c_str(), r.cpu, r.seconds,
           r.seconds > 0 ? r.shown / r.seconds : 0, r.dropped);
  };
  const char* interlaced = "hd1080i_h264.ts";
  std::string file = Dir(std::string(QV_BINARY_DIR "/corpus/") + interlaced);
  double length = Length(file);
  if (length <= 0) {
    printf("%-24s missing: make_corpus.py --bench\n", interlaced);
  } else {
    RunOurs(programDir, file, "software", 1);  // warm-up
    for (const char* mode : {"auto", "off"}) {
      Result r = RunOurs(programDir, file, "auto", std::min<double>(kPlaySeconds, length - 1.0), "gdi", "", nullptr, 0, mode);
      row(interlaced, std::string("deinterlace ") + mode + (std::string(mode) == "auto" ? " (50 a second)" : ""), r);
    }
  }
  const char* hdr = "uhd2160_hevc10_hdr.mkv";
  file = Dir(std::string(QV_BINARY_DIR "/corpus/") + hdr);
  length = Length(file);
  if (length <= 0) {
    printf("%-24s missing: make_corpus.py --bench\n", hdr);
  } else {
    for (const char* output : {"gdi", "d3d11"}) {
      Result r = RunOurs(programDir, file, "auto", length - 0.5, output);
      row(hdr, std::string("tone-mapped, ") + output, r);
    }
  }
  ScaleRows();
}

}  // namespace

// The engine at 1.5x against itself at 1x on the same clip.
void SpeedRows(const std::string& programDir, const std::string& file, const Result& ours, int rounds) {
  Result fast{};
  for (int round = 0; round < rounds; ++round) {
    Result o = RunOurs(programDir, file, "auto", kPlaySeconds, "auto", "", "1.5");
    printf("engine 1.5x round %d: CPU over %d s %.3f s, dropped %d\n", round + 1, kPlaySeconds, o.cpu, o.dropped);
    fast.cpu += o.cpu / rounds;
    fast.dropped = std::max(fast.dropped, o.dropped);
  }
  printf("speed 1.5x:          CPU %.3f s / 1x %.3f s = ratio %.2f; per media second %.2f (aim: close to 1)\n",
         fast.cpu, ours.cpu, Ratio(fast.cpu, ours.cpu), Ratio(fast.cpu / 1.5, ours.cpu));
}

int main(int argc, char** argv) {
  // QV_BENCH_PICTURE=1: the picture path's rows alone (deinterlacing, tone mapping, scaling).
  char picture[8] = "";
  if (GetEnvironmentVariableA("QV_BENCH_PICTURE", picture, sizeof(picture)) && picture[0] == '1') {
    PictureRows(Dir(QV_BINARY_DIR "/bin"));
    return 0;
  }
  // QV_BENCH_HEAVY=<clip>: that heavy clip's rows alone (uhd2160_hevc10.mkv, hd1080p60_h264.mp4).
  char only[MAX_PATH] = "";
  if (GetEnvironmentVariableA("QV_BENCH_HEAVY", only, sizeof(only)) && only[0]) {
    HeavyRows(Dir(QV_BINARY_DIR "/bin"), only);
    return 0;
  }
  // QV_BENCH_HLS=1: the HLS against MP4 row alone.
  if (GetEnvironmentVariableA("QV_BENCH_HLS", only, sizeof(only)) && only[0] == '1') {
    HlsRows(Dir(QV_BINARY_DIR "/bin"));
    return 0;
  }
  // QV_BENCH_THUMBS=1: the seek-bar pictures' rows alone.
  if (GetEnvironmentVariableA("QV_BENCH_THUMBS", only, sizeof(only)) && only[0] == '1') {
    ThumbnailRows(Dir(QV_BINARY_DIR "/bin"));
    return 0;
  }
  int rounds = argc > 1 ? atoi(argv[1]) : 1;
  if (rounds < 1) rounds = 1;
  const std::string file = argc > 2 ? argv[2] : Dir(QV_BINARY_DIR "/corpus/hd1080_h264.mp4");
  const std::string programDir = Dir(QV_BINARY_DIR "/bin");
  if (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    printf("%s is missing: run tests/aplayer/make_corpus.py %s/corpus first\n", file.c_str(), QV_BINARY_DIR);
    return 1;
  }
  // The engine's rounds first, so that the process's peak memory is the engine's; one warm-up
  // open each, so that neither side pays for loading its code.
  Result ours, floor;
  ours.firstFrame = floor.firstFrame = -1;
  auto add = [rounds](Result& sum, const Result& x) {
    if (x.firstFrame > 0 && (sum.firstFrame < 0 || x.firstFrame < sum.firstFrame)) sum.firstFrame = x.firstFrame;
    sum.cpu += x.cpu / rounds;
    sum.dropped = std::max(sum.dropped, x.dropped);
    sum.privateBefore = x.privateBefore;
    sum.privatePeak = std::max(sum.privatePeak, x.privatePeak);
  };
  for (int round = 0; round <= rounds; ++round) {
    Result o = RunOurs(programDir, file);
    if (round == 0) continue;
    printf("engine round %d: first frame %.3f s, CPU over %d s %.3f s, dropped %d\n", round, o.firstFrame,
           kPlaySeconds, o.cpu, o.dropped);
    add(ours, o);
  }
  PROCESS_MEMORY_COUNTERS_EX mem = Memory();
  // The same clip with a busy ASS track drawn over it.
  Result subs;
  const std::string busy = WriteBusyAss(Dir(QV_BINARY_DIR "/corpus/busy_subtitles.ass"));
  for (int round = 0; round < rounds && !busy.empty(); ++round) {
    Result s = RunOurs(programDir, file, "auto", kPlaySeconds, "auto", busy);
    printf("engine+ASS round %d: CPU over %d s %.3f s, dropped %d\n", round + 1, kPlaySeconds, s.cpu, s.dropped);
    subs.cpu += s.cpu / rounds;
    subs.dropped = std::max(subs.dropped, s.dropped);
  }
  for (int round = 0; round <= rounds; ++round) {
    Floor f;
    Result b = f.Run(file);
    if (round == 0) continue;
    printf("floor round %d:  first frame %.3f s, CPU over %d s %.3f s, dropped %d\n", round, b.firstFrame,
           kPlaySeconds, b.cpu, b.dropped);
    add(floor, b);
  }
  if (ours.firstFrame <= 0 || floor.firstFrame <= 0 || floor.cpu <= 0) {
    printf("no frame was shown (engine %.3f s, floor %.3f s): cannot compare\n", ours.firstFrame, floor.firstFrame);
    return 1;
  }
  printf("time to first frame: engine %.3f s / floor %.3f s = ratio %.2f (aim <= 1.10)\n", ours.firstFrame,
         floor.firstFrame, Ratio(ours.firstFrame, floor.firstFrame));
  printf("CPU over %d s:        engine %.3f s / floor %.3f s = ratio %.2f (aim <= 1.15)\n", kPlaySeconds, ours.cpu,
         floor.cpu, Ratio(ours.cpu, floor.cpu));
  if (subs.cpu > 0)
    printf("busy ASS track:      CPU over %d s engine+ASS %.3f s / engine %.3f s = ratio %.2f, dropped %d\n",
           kPlaySeconds, subs.cpu, ours.cpu, Ratio(subs.cpu, ours.cpu), subs.dropped);
  if (ours.dropped < 0)
    printf("frames dropped:      engine does not tell (508), floor %d\n", floor.dropped);
  else
    printf("frames dropped:      engine %d (aim 0), floor %d\n", ours.dropped, floor.dropped);
  // Private bytes are sampled every 0.1 s while playing: wine keeps no peak of them.
  printf("engine memory:       peak working set %.1f MiB, peak private bytes %.1f MiB, of which %.1f MiB "
         "came with the open (aim <= 64)\n",
         Mib(mem.PeakWorkingSetSize), Mib(ours.privatePeak),
         Mib(ours.privatePeak > ours.privateBefore ? ours.privatePeak - ours.privateBefore : 0));
  std::string landing;
  double seekTime = SeekOverSlowLink(programDir, &landing);
  if (seekTime >= 0)
    printf("seek over 200 ms / 12 Mbit/s: first new picture %.3f s after the seek, landed %s (aim <= 1.5)\n",
           seekTime, landing.c_str());
  else
    printf("seek over a slow link: not measured (run under tests/aplayer/media_server.py --root %s/corpus)\n",
           QV_BINARY_DIR);
  HlsRows(programDir);
  SpeedRows(programDir, file, ours, rounds);
  if (argc <= 2) HeavyRows(programDir, "");
  if (argc <= 2) {
    ThumbnailRows(programDir);
    PictureRows(programDir);
  }
  return 0;
}
