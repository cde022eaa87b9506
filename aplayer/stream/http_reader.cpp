#include "aplayer/stream/http_reader.h"

#include <algorithm>

namespace aplayer {
namespace {

constexpr DWORD kTimeoutMs = 10000;
constexpr ULONGLONG kStallMs = 400;  // a read waiting longer than this shows its progress
// A dropped or refused request is tried again after these pauses, then reading fails.
constexpr DWORD kRetryDelaysMs[] = {500, 1000, 2000, 4000};
constexpr int kMaxFailures = sizeof(kRetryDelaysMs) / sizeof(kRetryDelaysMs[0]);

}  // namespace

HttpReader::HttpReader(const std::wstring& url, const std::string& cookie, ReceivedFn received, StallFn stall)
    : url_(url), cookie_(cookie), received_(std::move(received)), stall_(std::move(stall)) {
  // The cookie goes out as it was given (GBK bytes); a line break would end the header.
  cookie_.erase(std::remove_if(cookie_.begin(), cookie_.end(), [](char c) { return c == '\r' || c == '\n'; }),
                cookie_.end());
}

HttpReader::~HttpReader() {
  Abort();
  if (fetcher_.joinable()) fetcher_.join();
}

void HttpReader::Abort() {
  aborted_ = true;
  {
    std::lock_guard<std::mutex> g(lock_);
    quit_ = true;
  }
  changed_.notify_all();
  std::lock_guard<std::mutex> guard(handleLock_);
  if (active_) InternetCloseHandle(active_);  // wakes a blocked read
  active_ = nullptr;
  if (connection_) InternetCloseHandle(connection_);
  connection_ = nullptr;
  if (internet_) InternetCloseHandle(internet_);
  internet_ = nullptr;
}

HttpReaderStats HttpReader::Stats() {
  std::lock_guard<std::mutex> g(lock_);
  HttpReaderStats s = stats_;
  s.cachedBytes = cachedBytes_;
  return s;
}

bool HttpReader::EnsureSession() {
  std::lock_guard<std::mutex> guard(handleLock_);
  if (aborted_) return false;
  if (connection_) return true;
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof(parts);
  std::vector<wchar_t> host(256), path(4096), extra(4096);
  parts.lpszHostName = host.data();
  parts.dwHostNameLength = 255;
  parts.lpszUrlPath = path.data();
  parts.dwUrlPathLength = 4095;
  parts.lpszExtraInfo = extra.data();
  parts.dwExtraInfoLength = 4095;
  if (!InternetCrackUrlW(url_.c_str(), 0, 0, &parts)) return false;
  secure_ = parts.nScheme == INTERNET_SCHEME_HTTPS;
  object_ = std::wstring(path.data()) + extra.data();
  if (object_.empty()) object_ = L"/";
  internet_ = InternetOpenW(L"QVplayer", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!internet_) return false;
  DWORD timeout = kTimeoutMs;
  InternetSetOptionW(internet_, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
  InternetSetOptionW(internet_, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
  InternetSetOptionW(internet_, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof(timeout));
  connection_ = InternetConnectW(internet_, host.data(), parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  return connection_ != nullptr;
}

void HttpReader::CloseRequest(Request* r) {
  std::lock_guard<std::mutex> guard(handleLock_);
  if (r->handle && active_ == r->handle) {
    InternetCloseHandle(r->handle);
    active_ = nullptr;
  }
  r->handle = nullptr;
}

// GET bytes [start, end). The first request also learns the length.
bool HttpReader::OpenRequest(long long start, long long end, Request* out, int* status, bool first) {
  if (status) *status = 0;
  if (!EnsureSession()) return false;
  HINTERNET request;
  {
    std::lock_guard<std::mutex> guard(handleLock_);
    if (aborted_ || !connection_) return false;
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                  INTERNET_FLAG_KEEP_CONNECTION | (secure_ ? INTERNET_FLAG_SECURE : 0);
    request = HttpOpenRequestW(connection_, L"GET", object_.c_str(), nullptr, nullptr, nullptr, flags, 0);
    active_ = request;
  }
  if (!request) return false;
  {
    std::lock_guard<std::mutex> g(lock_);
    ++stats_.requests;
    if (start > 0) ++stats_.rangeRequests;
  }
  out->handle = request;
  std::wstring headers = L"Range: bytes=" + std::to_wstring(start) + L"-" + std::to_wstring(end - 1) + L"\r\n";
  if (!cookie_.empty()) {
    headers += L"Cookie: ";
    for (unsigned char c : cookie_) headers += static_cast<wchar_t>(c);
    headers += L"\r\n";
  }
  if (!HttpSendRequestW(request, headers.c_str(), static_cast<DWORD>(headers.size()), nullptr, 0)) {
    CloseRequest(out);
    return false;
  }
  DWORD code = 0, len = sizeof(code);
  HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &len, nullptr);
  if (status) *status = static_cast<int>(code);
  long long total = -1;
  if (code == 206) {
    wchar_t range[128] = {};
    len = sizeof(range);
    long long a = -1, b = -1;
    if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_RANGE, range, &len, nullptr) ||
        swscanf(range, L"bytes %lld-%lld/%lld", &a, &b, &total) != 3 || a != start || total <= 0) {
      CloseRequest(out);
      return false;
    }
  } else if (code == 200) {
    // The server ignored the range: the body is the whole resource from byte 0, read on from
    // there by the fetcher rather than skipped here (skipping is what costs the bytes again).
    wchar_t value[64] = {};
    len = sizeof(value);
    if (HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, value, &len, nullptr)) total = _wtoi64(value);
    noRange_ = true;
  } else {
    CloseRequest(out);
    return false;
  }
  if (first) {
    if (total <= 0) {
      CloseRequest(out);
      return false;
    }
    length_ = total;
  }
  out->next = code == 200 ? 0 : start;
  out->end = code == 200 ? length_ : std::min(end, length_);
  return true;
}

// Reads block `index` (the response's next bytes) in full; false on a short or failed body.
bool HttpReader::ReadBlock(Request* r, long long index, std::vector<uint8_t>* data) {
  long long start = index * kBlock;
  long long wanted = std::min(kBlock, length_ - start);
  if (r->next != start || wanted <= 0) return false;
  {
    std::lock_guard<std::mutex> g(lock_);
    inFlightBlock_ = index;
    inFlightGot_ = 0;
  }
  data->resize(static_cast<size_t>(wanted));
  long long got = 0;
  while (got < wanted) {
    DWORD n = 0;
    if (aborted_ || !InternetReadFile(r->handle, data->data() + got, static_cast<DWORD>(wanted - got), &n) || n == 0)
      break;
    got += n;
    long long total = receivedTotal_ += n;
    {
      std::lock_guard<std::mutex> g(lock_);
      inFlightGot_ = got;
    }
    if (received_) received_(total);
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    inFlightBlock_ = -1;
  }
  if (got < wanted) return false;
  r->next += wanted;
  return true;
}

bool HttpReader::Connect(int* status) {
  Request r;
  std::vector<uint8_t> block;
  bool ok = OpenRequest(0, kBlock, &r, status, true) && ReadBlock(&r, 0, &block);
  // A whole-body answer goes on feeding the fetcher: asking again would send it all again.
  if (ok && noRange_ && !aborted_)
    first_ = r;
  else
    CloseRequest(&r);
  if (!ok || aborted_) {
    CloseRequest(&first_);
    return false;
  }
  Store(0, std::move(block));
  fetcher_ = std::thread([this] { FetchLoop(); });
  return true;
}

void HttpReader::Store(long long index, std::vector<uint8_t>&& data) {
  {
    std::lock_guard<std::mutex> g(lock_);
    auto& slot = cache_[index];
    cachedBytes_ += static_cast<long long>(data.size()) - static_cast<long long>(slot.size());
    slot = std::move(data);
    EvictLocked();
    stats_.peakCachedBytes = std::max(stats_.peakCachedBytes, cachedBytes_);
  }
  changed_.notify_all();
}

// Over the cap, blocks go furthest behind the reader first, then furthest ahead.
void HttpReader::EvictLocked() {
  while (cachedBytes_ > kCacheBytes && cache_.size() > 1) {
    auto victim = cache_.begin();
    if (victim->first >= readBlock_) victim = std::prev(cache_.end());
    if (victim->first == readBlock_) break;
    cachedBytes_ -= static_cast<long long>(victim->second.size());
    cache_.erase(victim);
  }
}

long long HttpReader::MissingFromLocked(long long index, long long limit) {
  for (long long i = index; i < limit; ++i)
    if (!cache_.count(i)) return i;
  return -1;
}

// Keeps the window ahead of the reader filled; a read waiting elsewhere redirects it.
void HttpReader::FetchLoop() {
  const long long blocks = (length_ + kBlock - 1) / kBlock;
  Request r = first_;
  first_ = Request();
  int failures = 0;
  for (;;) {
    long long index;
    {
      std::unique_lock<std::mutex> lk(lock_);
      for (;;) {
        if (quit_ || failed_) break;
        long long base = wantedBlock_ >= 0 ? wantedBlock_ : readBlock_;
        long long limit = std::min(blocks, base + aheadBytes_ / kBlock);
        index = MissingFromLocked(base, limit);
        if (index >= 0) break;
        changed_.wait(lk);
      }
      if (quit_ || failed_) break;
    }
    // A Range response serves only where it is; a whole-body one is read on to a block ahead
    // and asked again only for a block behind it.
    const long long start = index * kBlock;
    if (r.handle && (noRange_ ? r.next > start : r.next != start)) CloseRequest(&r);
    if (!r.handle) {
      long long from = noRange_ ? 0 : start;
      bool opened = OpenRequest(from, noRange_ ? length_ : std::min(length_, start + aheadBytes_), &r, nullptr, false);
      if (!opened) {
        if (aborted_ || (!cut_.exchange(false) && !Backoff(&failures))) break;
        continue;
      }
    }
    const long long next = r.next / kBlock;  // == index, or a block before it on a whole body
    std::vector<uint8_t> data;
    if (!ReadBlock(&r, next, &data)) {
      CloseRequest(&r);
      if (aborted_) break;
      // Cut on purpose for a read elsewhere: at once; dropped: again after a pause.
      if (!cut_.exchange(false) && !Backoff(&failures)) break;
      continue;
    }
    failures = 0;
    if (r.next >= r.end) CloseRequest(&r);
    Store(next, std::move(data));
  }
  CloseRequest(&r);
  {
    std::lock_guard<std::mutex> g(lock_);
    failed_ = true;
  }
  changed_.notify_all();
}

// Counts a failure and waits before the next try; false when the tries are spent or the
// reader is closing.
bool HttpReader::Backoff(int* failures) {
  if (*failures >= kMaxFailures) return false;
  DWORD delay = kRetryDelaysMs[(*failures)++];
  std::unique_lock<std::mutex> lk(lock_);
  ++stats_.retries;
  changed_.wait_for(lk, std::chrono::milliseconds(delay), [this] { return quit_; });
  return !quit_;
}

bool HttpReader::Cached(long long from, long long to) {
  std::lock_guard<std::mutex> g(lock_);
  for (long long i = std::max(0ll, from) / kBlock; i * kBlock < std::min(to, length_); ++i)
    if (!cache_.count(i)) return false;
  return true;
}

int HttpReader::ReadCached(long long pos, uint8_t* buffer, int size) {
  if (aborted_ || pos < 0) return -1;
  if (pos >= length_ || size <= 0) return 0;
  std::lock_guard<std::mutex> g(lock_);
  auto it = cache_.find(pos / kBlock);
  if (it == cache_.end()) return -1;
  long long offset = pos - it->first * kBlock;
  if (offset >= static_cast<long long>(it->second.size())) return -1;
  int n = static_cast<int>(std::min<long long>(size, static_cast<long long>(it->second.size()) - offset));
  memcpy(buffer, it->second.data() + offset, n);
  return n;
}

bool HttpReader::Failed() {
  std::lock_guard<std::mutex> g(lock_);
  return failed_ && !aborted_;
}

int HttpReader::Read(long long pos, uint8_t* buffer, int size) {
  if (aborted_) return -1;
  if (pos < 0) return -1;
  if (pos >= length_ || size <= 0) return 0;
  long long index = pos / kBlock;
  std::unique_lock<std::mutex> lk(lock_);
  if (readBlock_ != index) {
    readBlock_ = index;
    changed_.notify_all();
  }
  auto it = cache_.find(index);
  bool stalled = false;
  if (it == cache_.end()) {
    wantedBlock_ = index;
    changed_.notify_all();
    ULONGLONG since = GetTickCount64();
    while ((it = cache_.find(index)) == cache_.end() && !failed_ && !aborted_) {
      // The fetcher busy with a block elsewhere gives way: cut its response. A whole body
      // is read on to a block ahead, never cut for it.
      if (inFlightBlock_ >= 0 && (noRange_ ? inFlightBlock_ > index : inFlightBlock_ != index)) {
        std::lock_guard<std::mutex> guard(handleLock_);
        if (active_) {
          cut_ = true;
          InternetCloseHandle(active_);
        }
        active_ = nullptr;
      }
      changed_.wait_for(lk, std::chrono::milliseconds(100));
      if (GetTickCount64() - since > kStallMs && stall_ && it == cache_.end()) {
        int percent = inFlightBlock_ == index ? static_cast<int>(inFlightGot_ * 99 / kBlock) : 0;
        stalled = true;
        lk.unlock();
        stall_(percent);
        lk.lock();
      }
    }
    wantedBlock_ = -1;
    if (it == cache_.end()) return -1;
  }
  long long offset = pos - index * kBlock;
  int n = static_cast<int>(std::min<long long>(size, static_cast<long long>(it->second.size()) - offset));
  if (n > 0) memcpy(buffer, it->second.data() + offset, n);
  lk.unlock();
  if (stalled && stall_) stall_(100);
  return n > 0 ? n : -1;
}

}  // namespace aplayer
