// Transfer slots, bounded in all and per client address. A slot is no lease for good: a
// transfer whose client has taken nothing for `yieldAfter` (a reader that does not read), or
// that waits for a piece after its client stopped sending (half-closed or gone), gives its
// slot up when another request would otherwise be turned away. Plain logic, no sockets.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvgate {

class StreamSlots {
 public:
  using Clock = std::chrono::steady_clock;
  // What a transfer tells the slots about itself, and is told back.
  struct Stream {
    std::string client;
    std::atomic<bool> yield{false};           // give the slot up: end the transfer now
    std::atomic<std::int64_t> blockedSince{-1};  // in a write the client does not take, since (ms)
    std::atomic<bool> halfClosed{false};      // the client has stopped sending
    std::atomic<bool> waiting{false};         // for a piece, between two writes
    std::atomic<std::int64_t> waitingSince{-1};  // (ms)
    // Writes wrap the blocking send in these; waits for a piece call Waits.
    void WriteBegins() {
      waiting = false;
      waitingSince = -1;
      blockedSince = NowMs();
    }
    void WriteEnds() { blockedSince = -1; }
    void Waits() {
      if (!waiting.exchange(true)) waitingSince = NowMs();
    }
    // A closed connection looks like a half-closed one until something is sent to it: a client
    // that has stopped sending and waited this long for a piece is taken as gone.
    bool GoneQuiet(std::chrono::milliseconds patience) const {
      const std::int64_t since = waitingSince;
      return halfClosed && waiting && since >= 0 && NowMs() - since >= patience.count();
    }
  };
  using Ticket = std::shared_ptr<Stream>;

  StreamSlots(int total, int perClient, std::chrono::milliseconds yieldAfter)
      : state_(std::make_shared<State>()) {
    state_->total = total;
    state_->perClient = std::min(perClient, total);
    state_->yieldAfterMs = yieldAfter.count();
  }

  // A slot for `client`. When all are taken (or the client's share is), the request waits at
  // most `wait` for one, asking a transfer to give its slot up once one stalls; null when none
  // came free.
  Ticket Take(const std::string& client, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    std::unique_lock<std::mutex> lock(state_->mu);
    // Waiting requests hold worker threads: no more of them than slots.
    if (state_->waiting >= state_->total) return TakeNow(client);
    ++state_->waiting;
    Ticket ticket;
    for (;;) {
      if ((ticket = TakeNow(client))) break;
      // Nobody stalls (every transfer is sending or waiting for the swarm): turned away now.
      if (!AskToYield(client) && !AnyMayStall(client)) break;
      if (Clock::now() >= deadline) break;
      state_->freed.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
    }
    --state_->waiting;
    return ticket;
  }

  int InUse() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->used;
  }
  int Total() const { return state_->total; }

  static std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable freed;
    int total = 0, perClient = 0, used = 0, waiting = 0;
    std::int64_t yieldAfterMs = 0;
    std::map<std::string, int> byClient;
    std::vector<std::weak_ptr<Stream>> open;
  };

  // Caller holds the lock.
  Ticket TakeNow(const std::string& client) {
    State& s = *state_;
    auto mine = s.byClient.find(client);
    const int held = mine == s.byClient.end() ? 0 : mine->second;
    // The last free slot is kept for a client holding none.
    if (s.used >= s.total || held >= s.perClient || (held > 0 && s.total - s.used <= 1)) return nullptr;
    ++s.byClient[client];
    ++s.used;
    auto state = state_;
    auto* raw = new Stream;
    raw->client = client;
    Ticket ticket(raw, [state](Stream* stream) {
      {
        std::lock_guard<std::mutex> lock(state->mu);
        --state->used;
        if (--state->byClient[stream->client] <= 0) state->byClient.erase(stream->client);
        state->open.erase(std::remove_if(state->open.begin(), state->open.end(),
                                         [stream](const std::weak_ptr<Stream>& w) {
                                           auto s = w.lock();
                                           return !s || s.get() == stream;
                                         }),
                          state->open.end());
      }
      state->freed.notify_all();
      delete stream;
    });
    s.open.push_back(ticket);
    return ticket;
  }

  // The transfers that may have to give way to `client`: its own when it holds any (its share
  // used, or the last slot kept for others), anyone's when it holds none.
  std::vector<Ticket> Rivals(const std::string& client) {
    State& s = *state_;
    auto mine = s.byClient.find(client);
    const bool ownShareUsed = mine != s.byClient.end() && mine->second > 0;
    std::vector<Ticket> out;
    for (const auto& weak : s.open)
      if (auto t = weak.lock())
        if (!ownShareUsed || t->client == client) out.push_back(t);
    return out;
  }

  bool Stalled(const Stream& t, std::int64_t now) const {
    const std::int64_t since = t.blockedSince.load();
    return (since >= 0 && now - since >= state_->yieldAfterMs) || (t.halfClosed && t.waiting);
  }

  // One stalled transfer is asked to go: of the client holding the most slots, the one stalled
  // longest. True when one was asked, or is on its way out already.
  bool AskToYield(const std::string& client) {
    const std::int64_t now = NowMs();
    Ticket best;
    int bestHeld = -1;
    std::int64_t bestSince = 0;
    for (const Ticket& t : Rivals(client)) {
      if (t->yield) return true;
      if (!Stalled(*t, now)) continue;
      const int held = state_->byClient[t->client];
      const std::int64_t blocked = t->blockedSince.load(), since = blocked >= 0 ? blocked : now;
      if (held > bestHeld || (held == bestHeld && since < bestSince)) best = t, bestHeld = held, bestSince = since;
    }
    if (best) best->yield = true;
    return best != nullptr;
  }

  // A transfer whose client is not taking its bytes now, or has stopped sending, may stall
  // long enough to give way.
  bool AnyMayStall(const std::string& client) {
    for (const Ticket& t : Rivals(client))
      if (t->blockedSince >= 0 || t->halfClosed) return true;
    return false;
  }

  std::shared_ptr<State> state_;
};

}  // namespace qvgate
