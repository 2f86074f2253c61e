#include "hosting/thread_tally.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace urldb::hosting::thread_tally {

namespace {

constexpr size_t kSlots = 256;

struct alignas(64) Slot {
  std::atomic<int64_t> value{0};
};

// The calling thread's slot, null before its first add, and whether other
// threads share it (then adds are atomic).
thread_local Slot* t_slot = nullptr;
thread_local bool t_shared = false;

struct Pool {
  Slot slots[kSlots];
  Slot shared;  // for threads beyond kSlots
  std::mutex mutex;
  std::vector<Slot*> idle;  // slots no thread holds now
  size_t used = 0;          // slots handed out at least once
};

// Never destroyed: threads may still end, and give their slots back, while
// the process runs its exit handlers.
Pool& pool() {
  static Pool* const p = new Pool;
  return *p;
}

// Gives the thread's own slot back when the thread ends. Adds the thread
// makes after that (from later thread-exit code) go to the shared slot.
struct Lease {
  Slot* slot = nullptr;
  ~Lease() {
    if (slot == nullptr) return;
    Pool& p = pool();
    {
      std::lock_guard<std::mutex> guard(p.mutex);
      p.idle.push_back(slot);
    }
    t_slot = &p.shared;
    t_shared = true;
  }
};
thread_local Lease t_lease;

Slot* claimSlot() {
  Pool& p = pool();
  Slot* slot = &p.shared;
  {
    std::lock_guard<std::mutex> guard(p.mutex);
    if (!p.idle.empty()) {
      slot = p.idle.back();
      p.idle.pop_back();
    } else if (p.used < kSlots) {
      slot = &p.slots[p.used++];
    }
  }
  if (slot != &p.shared) t_lease.slot = slot;
  t_slot = slot;
  t_shared = slot == &p.shared;
  return slot;
}

}  // namespace

void add(int64_t delta) {
  Slot* slot = t_slot;
  if (slot == nullptr) slot = claimSlot();
  if (t_shared) {
    slot->value.fetch_add(delta, std::memory_order_relaxed);
  } else {
    slot->value.store(slot->value.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
  }
}

int64_t total() {
  Pool& p = pool();
  size_t used;
  {
    std::lock_guard<std::mutex> guard(p.mutex);
    used = p.used;
  }
  int64_t sum = p.shared.value.load(std::memory_order_relaxed);
  for (size_t i = 0; i < used; ++i) sum += p.slots[i].value.load(std::memory_order_relaxed);
  return sum;
}

}  // namespace urldb::hosting::thread_tally
