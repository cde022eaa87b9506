// Slots bounded in all and per client address, so one client cannot take every one. A slot is
// given back when the last copy of its handle goes, whatever path (an exception too) ends it.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qvgate {

class Quota {
 public:
  using Slot = std::shared_ptr<void>;
  Quota(int total, int perClient) : state_(std::make_shared<State>()) {
    state_->total = total;
    state_->perClient = perClient;
  }
  // Null when all slots, or the client's share of them, are taken. The last free slot is kept
  // for a client holding none: one client alone can never lock every other out.
  Slot Take(const std::string& client) {
    std::lock_guard<std::mutex> lock(state_->mu);
    int& mine = state_->byClient[client];
    if (state_->used >= state_->total || mine >= state_->perClient ||
        (mine > 0 && state_->total - state_->used <= 1)) {
      if (mine == 0) state_->byClient.erase(client);
      return nullptr;
    }
    ++mine;
    ++state_->used;
    auto state = state_;
    return Slot(static_cast<void*>(state.get()), [state, client](void*) {
      std::lock_guard<std::mutex> lock(state->mu);
      --state->used;
      if (--state->byClient[client] <= 0) state->byClient.erase(client);
    });
  }
  int InUse() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->used;
  }
  int Total() const { return state_->total; }

 private:
  struct State {
    std::mutex mu;
    int total = 0, perClient = 0, used = 0;
    std::map<std::string, int> byClient;
  };
  std::shared_ptr<State> state_;
};

}  // namespace qvgate
