/*
 * Serves a remote HTTP resource to Media Foundation as a byte stream, with GET requests filling a
 * least-recently-used cache of 64 KiB blocks. The stream has to be connected before it is read,
 * because the first request learns the length that bounds reads and seeks. Synchronous and
 * asynchronous reads meet in ReadAt, which copies from cached blocks and calls Fetch for a missing
 * one; Fetch sends the request, and ReadBody checks the answer and stores its blocks. An
 * asynchronous read is a ReadWork item on a work queue, and its byte count travels back in a
 * ReadDone object. An abort is final and can come from another thread while a read is blocked.
 */
#include "aplayer/http_stream.h"

#include "aplayer/com_base.h"

#include <mfapi.h>
#include <mferror.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <vector>

EXTERN_C const GUID MF_BYTESTREAM_CONTENT_TYPE;

namespace aplayer {
namespace {

constexpr long long kBlock = 64 * 1024;
constexpr size_t kMaxCachedBlocks = 512;  // 32 MiB
constexpr int kReadAhead = 4;             // blocks per request once reading runs forward
constexpr DWORD kTimeoutMs = 10000;

// {5b1a7d94-3f1e-4b8e-9a61-2a7c0f6d3e11}: private interface id to reach the object itself.
const GUID IID_HttpByteStream = {0x5b1a7d94, 0x3f1e, 0x4b8e, {0x9a, 0x61, 0x2a, 0x7c, 0x0f, 0x6d, 0x3e, 0x11}};

class HttpByteStream;

// Runs one asynchronous read on a Media Foundation work queue thread.
class ReadWork final : public IMFAsyncCallback {
 public:
  ReadWork(HttpByteStream* owner, BYTE* buffer, ULONG size, IMFAsyncResult* result, IUnknown* done);
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return QueryOne(this, riid, ppv, {&IID_IMFAsyncCallback});
  }
  STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(IMFAsyncResult*) override;
  APLAYER_COM_REFCOUNT

 private:
  ~ReadWork();
  // The item holds a reference on owner_, result_ and done_, so the stream outlives a queued read.
  // buffer_ is a plain pointer into the caller's memory and must stay valid until the callback has
  // run.
  HttpByteStream* owner_;
  BYTE* buffer_;
  ULONG size_;
  IMFAsyncResult* result_;
  IUnknown* done_;
};

// What an asynchronous read hands back through EndRead.
class ReadDone final : public IUnknown {
 public:
  explicit ReadDone(ULONG read) : read(read) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne(this, riid, ppv, {}); }
  // Written by the work queue thread in Invoke and read in EndRead, which may run on another
  // thread.
  std::atomic<ULONG> read;
  APLAYER_COM_REFCOUNT
};

class HttpByteStream final : public IMFByteStream, public IMFAttributes {
 public:
  HttpByteStream(const std::wstring& url, const std::string& cookie, HttpProgress progress)
      : url_(url), cookie_(cookie), progress_(std::move(progress)) {
    MFCreateAttributes(&attributes_, 2);
  }

  // Asks for block 0 only, which is enough to learn the length and content type. Until this
  // succeeds length_ is 0, so the stream reports its end at once and reads return S_OK with no
  // bytes.
  bool Connect(int* status) { return Fetch(0, 1, status); }

  void Abort() {
    // Set before the lock is taken, so a transfer between two chunks stops at its next check.
    // Fetch tests the flag again under handleLock_, so no request can be opened once the handles
    // below are closed.
    aborted_ = true;
    std::lock_guard<std::mutex> guard(handleLock_);
    if (request_) InternetCloseHandle(request_);  // wakes a blocked read
    request_ = nullptr;
    // Handles are closed from the innermost outwards: request, connection, session. Nulling each
    // one makes a second Abort, such as Close followed by the destructor, do nothing.
    if (connection_) InternetCloseHandle(connection_);
    connection_ = nullptr;
    if (internet_) InternetCloseHandle(internet_);
    internet_ = nullptr;
  }

  HttpStreamStats Stats() {
    std::lock_guard<std::mutex> guard(lock_);
    return stats_;
  }

  // Synchronous read at the current position, block by block from the cache.
  HRESULT ReadAt(BYTE* buffer, ULONG size, ULONG* read) {
    // Held for the whole read, so overlapping reads run one after another and the block pointer
    // below cannot be evicted by another read's fetch. lock_ is taken only briefly inside, which
    // keeps position queries responsive during a download.
    std::lock_guard<std::mutex> guard(readLock_);
    *read = 0;
    long long pos;
    {
      std::lock_guard<std::mutex> g(lock_);
      pos = position_;
    }
    // A read that crosses the end is cut short and still succeeds: with 100 bytes left, a request
    // for 4096 returns S_OK and 100.
    while (*read < size && pos < length_) {
      long long index = pos / kBlock;
      std::vector<BYTE>* block = Cached(index);
      if (!block) {
        // Forward reading gets a few blocks per request; jumps get one.
        int count = (index == lastFetched_ + 1) ? kReadAhead : 1;
        // On failure position_ is left where it was, although *read may already count bytes copied
        // from earlier blocks. Blocks already cached stay usable for a retry.
        if (!Fetch(index, count, nullptr)) return aborted_ ? MF_E_SHUTDOWN : E_FAIL;
        block = Cached(index);
        if (!block) return E_FAIL;
      }
      // Position 70000 lies in block 1 at offset 70000 - 65536 = 4464, so a full block can supply
      // up to 61072 bytes before the loop moves to block 2.
      long long offset = pos - index * kBlock;
      long long available = static_cast<long long>(block->size()) - offset;
      if (available <= 0) return E_FAIL;
      ULONG n = static_cast<ULONG>(std::min<long long>(available, size - *read));
      memcpy(buffer + *read, block->data() + offset, n);
      *read += n;
      pos += n;
    }
    std::lock_guard<std::mutex> g(lock_);
    position_ = pos;
    return S_OK;
  }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The class inherits IUnknown twice, through both interfaces. COM identity needs one fixed
    // pointer for IUnknown, so it is always answered through the IMFByteStream base.
    if (riid == IID_IUnknown || riid == IID_IMFByteStream) {
      *ppv = static_cast<IMFByteStream*>(this);
    } else if (riid == IID_IMFAttributes) {
      *ppv = static_cast<IMFAttributes*>(this);
    } else if (riid == IID_HttpByteStream) {
      *ppv = this;
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  APLAYER_COM_REFCOUNT

 public:
  // IMFByteStream
  STDMETHODIMP GetCapabilities(DWORD* caps) override {
    if (!caps) return E_POINTER;
    *caps = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
    return S_OK;
  }
  STDMETHODIMP GetLength(QWORD* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<QWORD>(length_);
    return S_OK;
  }
  STDMETHODIMP SetLength(QWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetCurrentPosition(QWORD* position) override {
    if (!position) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *position = static_cast<QWORD>(position_);
    return S_OK;
  }
  STDMETHODIMP SetCurrentPosition(QWORD position) override {
    std::lock_guard<std::mutex> g(lock_);
    // Clamped while still unsigned: a QWORD above the signed range would turn negative if it were
    // converted first.
    position_ = static_cast<long long>(std::min<QWORD>(position, static_cast<QWORD>(length_)));
    return S_OK;
  }
  STDMETHODIMP IsEndOfStream(BOOL* end) override {
    if (!end) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *end = position_ >= length_;
    return S_OK;
  }
  STDMETHODIMP Read(BYTE* buffer, ULONG size, ULONG* read) override {
    if (!buffer || !read) return E_POINTER;
    if (aborted_) return MF_E_SHUTDOWN;
    return ReadAt(buffer, size, read);
  }
  // The position is taken when the work item runs, not here. The callback comes only if queuing
  // succeeds; a failed HRESULT from this call means there will be none.
  STDMETHODIMP BeginRead(BYTE* buffer, ULONG size, IMFAsyncCallback* callback, IUnknown* state) override {
    if (!buffer || !callback) return E_POINTER;
    IMFAsyncResult* result = nullptr;
    ReadDone* done = new ReadDone(0);
    HRESULT hr = MFCreateAsyncResult(done, callback, state, &result);
    if (FAILED(hr)) {
      done->Release();
      return hr;
    }
    ReadWork* work = new ReadWork(this, buffer, size, result, done);
    // ReadWork and the async result have taken their own references by now, so the local ones can
    // go before the item is queued.
    done->Release();
    result->Release();
    hr = MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, work, nullptr);
    work->Release();
    return hr;
  }
  STDMETHODIMP EndRead(IMFAsyncResult* result, ULONG* read) override {
    if (!result || !read) return E_POINTER;
    *read = 0;
    HRESULT hr = result->GetStatus();
    IUnknown* object = nullptr;
    // GetObject adds a reference, so the count is copied out before the Release. The cast relies
    // on BeginRead having created the result with a ReadDone as its object.
    if (SUCCEEDED(result->GetObject(&object)) && object) {
      *read = static_cast<ReadDone*>(object)->read;
      object->Release();
    }
    return hr;
  }
  STDMETHODIMP Write(const BYTE*, ULONG, ULONG*) override { return E_ACCESSDENIED; }
  STDMETHODIMP BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) override { return E_ACCESSDENIED; }
  STDMETHODIMP EndWrite(IMFAsyncResult*, ULONG*) override { return E_ACCESSDENIED; }
  STDMETHODIMP Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD, QWORD* position) override {
    std::lock_guard<std::mutex> g(lock_);
    long long target = origin == msoBegin ? offset : position_ + offset;
    // A target before byte 0 is refused and leaves the position unchanged, while one past the end
    // is pulled back to length_.
    if (target < 0) return E_INVALIDARG;
    position_ = std::min(target, length_);
    if (position) *position = static_cast<QWORD>(position_);
    return S_OK;
  }
  STDMETHODIMP Flush() override { return S_OK; }
  // Closing is the same as aborting: the stream cannot be reopened, and later reads return
  // MF_E_SHUTDOWN.
  STDMETHODIMP Close() override {
    Abort();
    return S_OK;
  }

  // IMFAttributes: an inner store carries the content type the demuxer asks for.
#define QV_FWD(name, params, args) \
  STDMETHODIMP name params override { return attributes_ ? attributes_->name args : E_OUTOFMEMORY; }
  // Each forwarder returns E_OUTOFMEMORY when the constructor could not create the inner store.
  // ReadBody puts the content type there during the first request.
  QV_FWD(GetItem, (REFGUID k, PROPVARIANT* v), (k, v))
  QV_FWD(GetItemType, (REFGUID k, MF_ATTRIBUTE_TYPE* t), (k, t))
  QV_FWD(CompareItem, (REFGUID k, REFPROPVARIANT v, BOOL* r), (k, v, r))
  QV_FWD(Compare, (IMFAttributes * a, MF_ATTRIBUTES_MATCH_TYPE m, BOOL* r), (a, m, r))
  QV_FWD(GetUINT32, (REFGUID k, UINT32* v), (k, v))
  QV_FWD(GetUINT64, (REFGUID k, UINT64* v), (k, v))
  QV_FWD(GetDouble, (REFGUID k, double* v), (k, v))
  QV_FWD(GetGUID, (REFGUID k, GUID* v), (k, v))
  QV_FWD(GetStringLength, (REFGUID k, UINT32* v), (k, v))
  QV_FWD(GetString, (REFGUID k, LPWSTR s, UINT32 n, UINT32* l), (k, s, n, l))
  QV_FWD(GetAllocatedString, (REFGUID k, LPWSTR* s, UINT32* l), (k, s, l))
  QV_FWD(GetBlobSize, (REFGUID k, UINT32* v), (k, v))
  QV_FWD(GetBlob, (REFGUID k, UINT8* b, UINT32 n, UINT32* l), (k, b, n, l))
  QV_FWD(GetAllocatedBlob, (REFGUID k, UINT8** b, UINT32* l), (k, b, l))
  QV_FWD(GetUnknown, (REFGUID k, REFIID r, LPVOID* p), (k, r, p))
  QV_FWD(SetItem, (REFGUID k, REFPROPVARIANT v), (k, v))
  QV_FWD(DeleteItem, (REFGUID k), (k))
  QV_FWD(DeleteAllItems, (), ())
  QV_FWD(SetUINT32, (REFGUID k, UINT32 v), (k, v))
  QV_FWD(SetUINT64, (REFGUID k, UINT64 v), (k, v))
  QV_FWD(SetDouble, (REFGUID k, double v), (k, v))
  QV_FWD(SetGUID, (REFGUID k, REFGUID v), (k, v))
  QV_FWD(SetString, (REFGUID k, LPCWSTR v), (k, v))
  QV_FWD(SetBlob, (REFGUID k, const UINT8* b, UINT32 n), (k, b, n))
  QV_FWD(SetUnknown, (REFGUID k, IUnknown* u), (k, u))
  QV_FWD(LockStore, (), ())
  QV_FWD(UnlockStore, (), ())
  QV_FWD(GetCount, (UINT32 * n), (n))
  QV_FWD(GetItemByIndex, (UINT32 i, GUID* k, PROPVARIANT* v), (i, k, v))
  QV_FWD(CopyAllItems, (IMFAttributes * d), (d))
#undef QV_FWD

 private:
  ~HttpByteStream() {
    Abort();
    if (attributes_) attributes_->Release();
  }

  // Returns null on a miss. The pointer is used after lock_ is released, which works because map
  // nodes do not move; it stays valid until Store evicts that block.
  std::vector<BYTE>* Cached(long long index) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = cache_.find(index);
    if (it == cache_.end()) return nullptr;
    // Moves the index to the back as the most recently used. splice keeps the list iterator saved
    // in the cache entry valid.
    order_.splice(order_.end(), order_, it->second.second);
    return &it->second.first;
  }

  void Store(long long index, std::vector<BYTE>&& data) {
    std::lock_guard<std::mutex> g(lock_);
    // A block already present keeps its data and its place in order_; a second list entry would
    // break the one-to-one match between order_ and cache_.
    if (cache_.count(index)) return;
    order_.push_back(index);
    cache_.emplace(index, std::make_pair(std::move(data), std::prev(order_.end())));
    while (cache_.size() > kMaxCachedBlocks) {
      // The front is the least recently used block. Its index must be read for the map before it
      // is popped from the list.
      cache_.erase(order_.front());
      order_.pop_front();
    }
  }

  // Opens the session and connection on first use and keeps them for later requests. After an
  // abort it returns false for good, so a late read cannot reconnect.
  bool EnsureConnection() {
    std::lock_guard<std::mutex> guard(handleLock_);
    if (aborted_) return false;
    if (connection_) return true;
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof(parts);
    wchar_t host[256] = {}, path[4096] = {}, extra[4096] = {};
    parts.lpszHostName = host;
    // One less than the array size, leaving room for the terminator. A URL part that does not fit
    // makes the crack fail, and the connection with it.
    parts.dwHostNameLength = 255;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 4095;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = 4095;
    if (!InternetCrackUrlW(url_.c_str(), 0, 0, &parts)) return false;
    secure_ = parts.nScheme == INTERNET_SCHEME_HTTPS;
    object_ = std::wstring(path) + extra;
    if (object_.empty()) object_ = L"/";
    internet_ = InternetOpenW(L"QVplayer", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!internet_) return false;
    DWORD timeout = kTimeoutMs;
    InternetSetOptionW(internet_, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
    InternetSetOptionW(internet_, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
    InternetSetOptionW(internet_, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof(timeout));
    connection_ = InternetConnectW(internet_, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    return connection_ != nullptr;
  }

  // One GET for blocks [index, index + count); stores what arrives. With a status pointer
  // (the first request) it also learns the length and the content type.
  bool Fetch(long long index, int count, int* status) {
    if (status) *status = 0;
    if (!EnsureConnection()) return false;
    long long start = index * kBlock;
    long long end = start + kBlock * count;  // exclusive
    // A length of 0 means not yet known, as on the first request, so the range is clamped only
    // afterwards. With 150000 bytes, four blocks from block 1 would end at 327680 and are cut to
    // 150000.
    if (length_ > 0) end = std::min(end, length_);
    if (length_ > 0 && start >= length_) return false;
    HINTERNET request;
    {
      std::lock_guard<std::mutex> guard(handleLock_);
      if (aborted_ || !connection_) return false;
      // NO_COOKIES stops WinInet from adding cookies of its own, so the header built below is the
      // only source. The reload and no-cache flags leave caching to cache_.
      DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                    INTERNET_FLAG_KEEP_CONNECTION | (secure_ ? INTERNET_FLAG_SECURE : 0);
      request = HttpOpenRequestW(connection_, L"GET", object_.c_str(), nullptr, nullptr, nullptr, flags, 0);
      request_ = request;
    }
    if (!request) return false;
    {
      std::lock_guard<std::mutex> g(lock_);
      ++stats_.requests;
      if (start > 0) ++stats_.rangeRequests;
    }
    // Range ends are inclusive while end is exclusive, so block 0 alone is requested as
    // bytes=0-65535.
    std::wstring headers = L"Range: bytes=" + std::to_wstring(start) + L"-" + std::to_wstring(end - 1) + L"\r\n";
    // The cookie text goes out as it was given (GBK bytes, one byte per header char).
    std::string cookie = cookie_;
    // A line break inside the cookie would end the header early and turn the rest into another
    // header line.
    cookie.erase(std::remove_if(cookie.begin(), cookie.end(), [](char c) { return c == '\r' || c == '\n'; }),
                 cookie.end());
    if (!cookie.empty()) {
      headers += L"Cookie: ";
      // Going through unsigned char keeps high bytes in range: 0xC4 becomes 0x00C4, where a signed
      // char would extend to 0xFFC4.
      for (unsigned char c : cookie) headers += static_cast<wchar_t>(c);
      headers += L"\r\n";
    }
    bool ok = false;
    if (HttpSendRequestW(request, headers.c_str(), static_cast<DWORD>(headers.size()), nullptr, 0)) {
      DWORD code = 0, len = sizeof(code);
      HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &len, nullptr);
      if (status) *status = static_cast<int>(code);
      ok = ReadBody(request, code, index, start, end, status != nullptr);
    }
    {
      std::lock_guard<std::mutex> guard(handleLock_);
      // Abort may already have closed this handle and cleared request_. Comparing under the lock
      // makes sure it is closed exactly once.
      if (request_ == request) {
        InternetCloseHandle(request);
        request_ = nullptr;
      }
    }
    // After blocks 1 to 4, end is 327680 and this gives 4, so a miss on block 5 counts as forward
    // reading. length_ is applied again because the first request computed end without knowing it.
    if (ok) lastFetched_ = (std::min(end, length_) - 1) / kBlock;
    return ok && !aborted_;
  }

  // Works all or nothing: blocks reach the cache only when the full range has arrived. first marks
  // the connecting request, the only one that sets length_ and the content type.
  bool ReadBody(HINTERNET request, DWORD code, long long index, long long start, long long end, bool first) {
    long long skip = 0;
    if (code == 206) {
      wchar_t range[128] = {};
      DWORD len = sizeof(range);
      if (HttpQueryInfoW(request, HTTP_QUERY_CONTENT_RANGE, range, &len, nullptr)) {
        // "bytes a-b/total"
        long long a = -1, b = -1, total = -1;
        // All three numbers must parse, so a total of "*" is refused. A start other than the one
        // asked for is refused too, since its bytes would be cached under the wrong index.
        if (swscanf(range, L"bytes %lld-%lld/%lld", &a, &b, &total) == 3 && a == start && total > 0) {
          if (first) length_ = total;
        } else {
          return false;
        }
      } else {
        return false;
      }
    } else if (code == 200) {
      // The server ignored the range: the body starts at byte 0.
      wchar_t value[64] = {};
      DWORD len = sizeof(value);
      if (first) {
        if (HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, value, &len, nullptr)) length_ = _wtoi64(value);
        // Without a positive length there is no end to bound reads and seeks, so the connection
        // attempt fails.
        if (length_ <= 0) return false;
        end = std::min(end, length_);
      }
      skip = start;
    } else {
      return false;
    }
    if (first) {
      wchar_t type[256] = {};
      DWORD len = sizeof(type);
      if (HttpQueryInfoW(request, HTTP_QUERY_CONTENT_TYPE, type, &len, nullptr) && attributes_) {
        std::wstring t(type);
        // Drops parameters after the type: "video/mp4; codecs=x" is stored as "video/mp4".
        size_t semi = t.find(L';');
        if (semi != std::wstring::npos) t.resize(semi);
        attributes_->SetString(MF_BYTESTREAM_CONTENT_TYPE, t.c_str());
      }
      end = std::min(end, length_);
    }
    long long wanted = end - start;
    // The callback runs on the reading thread. During a ReadAt that thread holds readLock_, so the
    // callback must not read from this stream.
    if (progress_) progress_(0, wanted);
    std::vector<BYTE> data;
    data.reserve(static_cast<size_t>(wanted));
    BYTE chunk[16384];
    while (static_cast<long long>(data.size()) < wanted) {
      DWORD got = 0;
      if (aborted_ || !InternetReadFile(request, chunk, sizeof(chunk), &got)) return false;
      if (got == 0) break;  // connection ended early
      DWORD from = 0;
      if (skip > 0) {
        // Discards the bytes before start when the range was ignored. With start at 131072, eight
        // full chunks of 16384 are dropped before anything is kept.
        from = static_cast<DWORD>(std::min<long long>(skip, got));
        skip -= from;
      }
      // Takes no more than is still wanted, as a whole-resource body runs on past the range. Fetch
      // closes the request with the remainder unread.
      size_t take = static_cast<size_t>(std::min<long long>(got - from, wanted - static_cast<long long>(data.size())));
      data.insert(data.end(), chunk + from, chunk + from + take);
      if (progress_) progress_(static_cast<long long>(data.size()), wanted);
    }
    // A short body is only acceptable at the real end of the resource.
    if (static_cast<long long>(data.size()) < wanted) return false;
    for (long long off = 0, i = index; off < wanted; off += kBlock, ++i) {
      // Only the last block of the resource can be short: 150000 bytes make blocks of 65536, 65536
      // and 18928. ReadAt depends on this when it computes what a block still offers.
      long long n = std::min(kBlock, wanted - off);
      Store(i, std::vector<BYTE>(data.begin() + off, data.begin() + off + n));
    }
    return true;
  }

  std::wstring url_;
  std::string cookie_;
  HttpProgress progress_;
  IMFAttributes* attributes_ = nullptr;
  // readLock_ is taken before the other two, which are never held together. Neither lock_ nor
  // handleLock_ is held while sending or receiving, so Abort can get in during a blocked transfer.
  std::mutex lock_;        // position, cache, stats
  std::mutex readLock_;    // one read at a time
  std::mutex handleLock_;  // WinInet handles
  HINTERNET internet_ = nullptr, connection_ = nullptr, request_ = nullptr;
  std::wstring object_;
  bool secure_ = false;
  std::atomic<bool> aborted_{false};
  // Set during the first request and read without a lock, so connecting must finish before other
  // threads use the stream.
  long long length_ = 0;
  long long position_ = 0;
  // Starts well below -1 so that block 0 does not count as following an earlier fetch.
  long long lastFetched_ = -10;
  std::map<long long, std::pair<std::vector<BYTE>, std::list<long long>::iterator>> cache_;
  // Block indexes from least to most recently used, one for each entry in cache_.
  std::list<long long> order_;
  HttpStreamStats stats_;

  friend class ReadWork;
};

ReadWork::ReadWork(HttpByteStream* owner, BYTE* buffer, ULONG size, IMFAsyncResult* result, IUnknown* done)
    : owner_(owner), buffer_(buffer), size_(size), result_(result), done_(done) {
  owner_->AddRef();
  result_->AddRef();
  done_->AddRef();
}
ReadWork::~ReadWork() {
  done_->Release();
  result_->Release();
  owner_->Release();
}
STDMETHODIMP ReadWork::Invoke(IMFAsyncResult*) {
  ULONG read = 0;
  HRESULT hr = owner_->aborted_ ? MF_E_SHUTDOWN : owner_->ReadAt(buffer_, size_, &read);
  // The count and status must be in place before MFInvokeCallback, since the callback may call
  // EndRead at once. Read errors travel in the result, so Invoke itself returns S_OK.
  static_cast<ReadDone*>(done_)->read = read;
  result_->SetStatus(hr);
  MFInvokeCallback(result_);
  return S_OK;
}

// Finds the implementation behind the interface through the private id, giving null for a null
// stream or another kind of stream. The reference is dropped at once, so the result is good only
// while the caller holds its own.
HttpByteStream* Self(IMFByteStream* stream) {
  HttpByteStream* self = nullptr;
  if (stream && SUCCEEDED(stream->QueryInterface(IID_HttpByteStream, reinterpret_cast<void**>(&self))) && self) {
    static_cast<IMFByteStream*>(self)->Release();
    return self;
  }
  return nullptr;
}

}  // namespace

// Sends nothing yet; ConnectHttpByteStream has to follow before the stream has a length or data.
IMFByteStream* CreateHttpByteStream(const std::wstring& url, const std::string& cookie, HttpProgress progress) {
  return new HttpByteStream(url, cookie, std::move(progress));
}

bool ConnectHttpByteStream(IMFByteStream* stream, int* status) {
  int code = 0;
  HttpByteStream* self = Self(stream);
  bool ok = self && self->Connect(&code);
  // Written on failure too, so a caller can tell a refused request from one that got no answer,
  // which leaves 0.
  if (status) *status = code;
  return ok;
}

void AbortHttpByteStream(IMFByteStream* stream) {
  if (HttpByteStream* self = Self(stream)) self->Abort();
}

HttpStreamStats HttpByteStreamStats(IMFByteStream* stream) {
  HttpByteStream* self = Self(stream);
  return self ? self->Stats() : HttpStreamStats();
}

}  // namespace aplayer
