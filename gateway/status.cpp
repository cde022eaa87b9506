/*
 * Renders a StatusReport as JSON for scripts and as an HTML page for people. StatusJson and
 * StatusPage each walk the report once and append to a string, sharing the same helpers for
 * progress, state words and UTF-8 repair, so both show the same figures. Times and ages are worked
 * out from the report's own `now`, not from a fresh clock reading, so they agree within one
 * report. Free text has to pass through JsonString or Html, and both repair it with ValidUtf8
 * before escaping.
 */
#include "gateway/status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

namespace qvgate {
namespace {

// The words serve both as JSON values and as CSS class names in StatusPage, so renaming one means
// changing the style sheet and any script that reads it. The final return covers a value outside
// the enum.
const char* StateWord(TorrentState state) {
  switch (state) {
    case TorrentState::kFetchingMetadata: return "fetching_metadata";
    case TorrentState::kDownloading: return "downloading";
    case TorrentState::kSeeding: return "seeding";
    case TorrentState::kIdle: return "idle";
    case TorrentState::kFailed: return "failed";
  }
  return "idle";
}

std::string JsonString(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : ValidUtf8(bytes)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Both kinds of quote are escaped too, so the result also fits inside an attribute, as in the
// footer's link. Working byte by byte cannot split a character, since UTF-8 uses no ASCII bytes
// inside longer sequences.
std::string Html(const std::string& bytes) {
  std::string out;
  for (char c : ValidUtf8(bytes)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// This rounds, so percentages must come from ProgressPercent, which has already cut them to
// tenths; a raw 99.96 would print as 100.0.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// ISO 8601 in UTC for scripts, the server's local time for people.
std::string TimeText(std::int64_t unixTime, bool utc) {
  std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm parts{};
  utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts);
  char text[48];
  std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S %Z", &parts);
  return text;
}
std::string UtcText(std::int64_t unixTime) { return TimeText(unixTime, true); }

std::string Bytes(std::int64_t n) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) return std::to_string(n) + " B";
  double value = static_cast<double>(n) / 1024;
  int unit = 0;
  // The first division has already made KiB, hence unit 0. For 5368709120 bytes the value goes
  // 5242880, 5120, 5 and prints "5.0 GiB". The bound on `unit` keeps the index inside the table,
  // so larger sizes stay in TiB.
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  return Number(value) + " " + units[unit];
}

// Shows at most two units and drops the rest: 5400 gives "1 h 30 min", 93784 gives "1 d 2 h".
// Negative spans, possible when the clock is set back, count as zero.
std::string Duration(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min";
  if (seconds < 86400) return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
  return std::to_string(seconds / 86400) + " d " + std::to_string(seconds % 86400 / 3600) + " h";
}

// Progress of the files someone resolved: (done, wanted).
std::pair<std::int64_t, std::int64_t> Wanted(const StatusTorrent& t) {
  // With no files both sums are 0, which ProgressPercent would call 100 %, so callers test
  // t.files.empty() before showing progress.
  std::int64_t done = 0, wanted = 0;
  for (const StatusFile& f : t.files) {
    done += f.done;
    wanted += f.size;
  }
  return {done, wanted};
}

// `extra` is joined directly to the class name, so it needs its leading space: " over" gives "bar
// over". The width stops at 100 % even when usage is past its limit.
std::string Bar(double percent, const char* extra = "") {
  return std::string("<div class=\"bar") + extra + "\"><i style=\"width:" + Number(std::min(percent, 100.0)) +
         "%\"></i></div>";
}

}  // namespace

// An empty total counts as complete, which suits a zero-length file. Otherwise 1999 of 2000 gives
// 999.5, cut to 999, so 99.9 where rounding would claim 100.0. The result may exceed 100 when done
// is larger than total.
double ProgressPercent(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 100.0;
  return std::floor(static_cast<double>(done) * 1000.0 / static_cast<double>(total)) / 10.0;
}

std::string ValidUtf8(const std::string& bytes) {
  std::string out;
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The lead byte sets the length. 0 marks bytes that cannot start a character: continuation
    // bytes, C0 and C1 (overlong only), and F5 upwards.
    std::size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // The length check must come first: the loop and the second-byte test below read ahead without
    // checking the end again.
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (ok && len >= 3) {
      // No overlong forms, no UTF-16 surrogates, nothing past U+10FFFF.
      unsigned char d = static_cast<unsigned char>(bytes[i + 1]);
      // The second byte settles each case: ED A0 80 would be the surrogate U+D800, and F4 90 80 80
      // would be U+110000.
      ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0) && !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips one byte, not the whole claimed length, so a good character after a broken sequence
      // survives: E2 82 41 gives two replacement marks and then "A".
      ++i;
    }
  }
  return out;
}

std::string StatusJson(const StatusReport& r) {
  std::string out = "{\"version\": " + JsonString(r.version) + ", \"time\": \"" + UtcText(r.now) +
                    "\", \"uptime_seconds\": " + std::to_string(r.now - r.started) +
                    ", \"disk\": {\"used_bytes\": " + std::to_string(r.diskUsed) +
                    ", \"cap_bytes\": " + std::to_string(r.diskCap) + "}, \"streams\": {\"in_use\": " +
                    std::to_string(r.streams) + ", \"max\": " + std::to_string(r.maxStreams) +
                    "}, \"max_torrents\": " + std::to_string(r.maxTorrents) + ", \"torrents\": [";
  for (std::size_t i = 0; i < r.torrents.size(); ++i) {
    const StatusTorrent& t = r.torrents[i];
    auto [done, wanted] = Wanted(t);
    if (i) out += ", ";
    // Progress is null, not 100, while no file is resolved. hashHex is written without escaping
    // and so must be plain hex digits. A last use later than `now` gives 0 idle seconds.
    out += "{\"name\": " + JsonString(t.name) + ", \"info_hash\": \"" + t.hashHex +
           "\", \"size_bytes\": " + std::to_string(t.size) + ", \"wanted_bytes\": " + std::to_string(wanted) +
           ", \"done_bytes\": " + std::to_string(done) + ", \"progress_percent\": " +
           (t.files.empty() ? std::string("null") : Number(ProgressPercent(done, wanted))) +
           ", \"peers\": " + std::to_string(t.peers) + ", \"seeds\": " + std::to_string(t.seeds) +
           ", \"download_bytes_per_second\": " + std::to_string(t.downloadRate) +
           ", \"upload_bytes_per_second\": " + std::to_string(t.uploadRate) + ", \"state\": \"" +
           StateWord(t.state) + "\", \"reason\": " + JsonString(t.reason) + ", \"last_use\": \"" +
           UtcText(t.lastUse) + "\", \"idle_seconds\": " + std::to_string(std::max<std::int64_t>(0, r.now - t.lastUse)) +
           ", \"files\": [";
    for (std::size_t k = 0; k < t.files.size(); ++k) {
      const StatusFile& f = t.files[k];
      if (k) out += ", ";
      out += "{\"index\": " + std::to_string(f.index) + ", \"name\": " + JsonString(f.name) +
             ", \"size_bytes\": " + std::to_string(f.size) + ", \"done_bytes\": " + std::to_string(f.done) +
             ", \"progress_percent\": " + Number(ProgressPercent(f.done, f.size)) + "}";
    }
    out += "]}";
  }
  return out + "]}\n";
}

std::string StatusPage(const StatusReport& r) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"refresh\" content=\"" + std::to_string(r.refreshSeconds) + "\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>qvgate status</title>\n<style>\n"
      "body{font:14px/1.45 system-ui,sans-serif;margin:24px;color:#1d2430;background:#f5f6f8}\n"
      "h1{font-size:20px;margin:0 0 2px}\n.sub{color:#667085;margin:0 0 16px}\n"
      ".cards{display:flex;gap:12px;flex-wrap:wrap;margin-bottom:16px}\n"
      ".card{background:#fff;border:1px solid #dde1e6;border-radius:6px;padding:10px 14px;min-width:190px}\n"
      ".card b{display:block;font-size:11px;color:#667085;font-weight:600;text-transform:uppercase;"
      "letter-spacing:.05em}\n.card span{font-size:17px}\n"
      ".bar{height:6px;background:#e4e7ec;border-radius:3px;margin-top:5px;overflow:hidden;min-width:80px}\n"
      ".bar i{display:block;height:100%;background:#2f6fde}\n.bar.over i{background:#c0392b}\n"
      "table{border-collapse:collapse;width:100%;background:#fff;border:1px solid #dde1e6}\n"
      "th,td{padding:7px 10px;text-align:left;border-bottom:1px solid #eceef2;vertical-align:top}\n"
      "th{font-size:12px;color:#475467;background:#f0f2f5;font-weight:600;white-space:nowrap}\n"
      "td.n{text-align:right;white-space:nowrap}\ntd:first-child{min-width:18em}\n"
      ".hash{font-family:ui-monospace,monospace;font-size:12px;color:#475467;word-break:break-all}\n"
      ".files{margin:3px 0 0;padding:0;list-style:none;color:#475467;font-size:12px}\n"
      ".fetching_metadata{color:#8a6d00}.downloading{color:#2f6fde}.seeding{color:#1a7f37}.idle{color:#667085}\n"
      ".failed{color:#c0392b;font-weight:600}\n.none{color:#667085;padding:14px}\n"
      "footer{color:#7a8394;font-size:12px;margin-top:12px}\n"
      "</style></head><body>\n<h1>qvgate</h1>\n<p class=\"sub\">version " +
      Html(r.version) + " &middot; up " + Duration(r.now - r.started) + " &middot; " + TimeText(r.now, false) + "</p>\n";

  // A limit of 0 is replaced by 1, because ProgressPercent would report a total of 0 as 100 % and
  // draw a full bar with nothing in use. The two cards below do the same.
  double disk = ProgressPercent(r.diskUsed, r.diskCap > 0 ? r.diskCap : 1);
  out += "<div class=\"cards\">\n<div class=\"card\" id=\"disk\"><b>Disk used</b><span>" + Bytes(r.diskUsed) +
         " of " + Bytes(r.diskCap) + "</span>" + Bar(disk, r.diskUsed > r.diskCap ? " over" : "") + "</div>\n";
  out += "<div class=\"card\" id=\"streams\"><b>Streams</b><span>" + std::to_string(r.streams) + " of " +
         std::to_string(r.maxStreams) + "</span>" +
         Bar(ProgressPercent(r.streams, r.maxStreams > 0 ? r.maxStreams : 1)) + "</div>\n";
  out += "<div class=\"card\" id=\"count\"><b>Torrents</b><span>" + std::to_string(r.torrents.size()) + " of " +
         std::to_string(r.maxTorrents) + "</span>" +
         Bar(ProgressPercent(static_cast<std::int64_t>(r.torrents.size()), r.maxTorrents > 0 ? r.maxTorrents : 1)) +
         "</div>\n</div>\n";

  out += "<table id=\"torrents\"><thead><tr><th>Name</th><th>Info hash</th><th>Size</th><th>Progress</th>"
         "<th>Peers (seeds)</th><th>Down</th><th>Up</th><th>State</th><th>Last use</th></tr></thead><tbody>\n";
  // The colspan has to match the number of header cells above.
  if (r.torrents.empty()) out += "<tr><td colspan=\"9\" class=\"none\">No torrents yet.</td></tr>\n";
  for (const StatusTorrent& t : r.torrents) {
    auto [done, wanted] = Wanted(t);
    out += "<tr><td><div class=\"name\">" + (t.name.empty() ? std::string("&mdash;") : Html(t.name)) + "</div>";
    if (!t.files.empty()) {
      out += "<ul class=\"files\">";
      for (const StatusFile& f : t.files)
        out += "<li>" + Html(f.name) + " &middot; " + Number(ProgressPercent(f.done, f.size)) + " % of " +
               Bytes(f.size) + "</li>";
      out += "</ul>";
    }
    out += "</td><td class=\"hash\">" + t.hashHex + "</td><td class=\"n\">" +
           (t.size > 0 ? Bytes(t.size) : std::string("&mdash;")) + "</td>";
    if (t.files.empty()) {
      out += "<td class=\"progress\" title=\"no file resolved yet\">&mdash;</td>";
    } else {
      double percent = ProgressPercent(done, wanted);
      out += "<td class=\"progress\">" + Number(percent) + " %" + Bar(percent) + "</td>";
    }
    out += "<td class=\"n\">" + std::to_string(t.peers) + " (" + std::to_string(t.seeds) + ")</td><td class=\"n\">" +
           Bytes(t.downloadRate) + "/s</td><td class=\"n\">" + Bytes(t.uploadRate) + "/s</td>";
    std::string state = StateWord(t.state);
    // `state` keeps its underscore because it is also the class name below; only the visible text
    // is changed.
    std::string stateText = state == "fetching_metadata" ? "fetching metadata" : state;
    if (t.state == TorrentState::kFailed && !t.reason.empty()) stateText += ": " + Html(t.reason);
    // Anything under 5 seconds, including a last use after `now`, reads "just now"; 90 seconds
    // reads "1 min ago".
    out += "<td class=\"state " + state + "\">" + stateText + "</td><td class=\"n\">" +
           (r.now - t.lastUse < 5 ? std::string("just now") : Duration(r.now - t.lastUse) + " ago") + "</td></tr>\n";
  }
  // The link needs basePath to work behind a key, for example /k/<key>/status.json, while the
  // visible text shows the short path.
  out += "</tbody></table>\n<footer>Read-only view, refreshed every " + std::to_string(r.refreshSeconds) +
         " s. The same data for scripts: <a href=\"" + Html(r.basePath) + "/status.json\">/status.json</a></footer>\n</body></html>\n";
  return out;
}

}  // namespace qvgate
