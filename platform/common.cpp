// Bookkeeping shared by every implementation of the platform layer: request
// counters, the failure countdowns of the test hook and the message log.
// Jobs on several threads use the layer at once: the counters are atomic and
// the message log is taken under a lock of its own.
#include "platform/platform.h"

#include <array>
#include <atomic>

namespace platform {
namespace {

struct Ledger {
    std::array<std::atomic<long>, 3> requests{};
    std::array<std::atomic<long>, 3> failAt{};  // 0: never; else the request number that fails
    std::atomic<long> blocks{0};
    std::atomic<long> locked{0};
    std::atomic<long> heap{0};
    std::vector<std::string> messages;
    std::atomic<testing::MessageSink> sink{nullptr};
    // Guards `messages`. A spin lock, so that the 32-bit library needs no
    // threading runtime beyond the system's; messages are rare.
    std::atomic_flag messageLock = ATOMIC_FLAG_INIT;
};

Ledger& TheLedger() {
    static Ledger ledger;
    return ledger;
}

std::size_t Index(testing::Resource resource) { return static_cast<std::size_t>(resource); }

class MessageLock {
public:
    explicit MessageLock(Ledger& ledger) : flag_(ledger.messageLock) {
        while (flag_.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~MessageLock() { flag_.clear(std::memory_order_release); }
    MessageLock(const MessageLock&) = delete;
    MessageLock& operator=(const MessageLock&) = delete;

private:
    std::atomic_flag& flag_;
};

}  // namespace

namespace testing {

void FailNth(Resource resource, long n) {
    Ledger& ledger = TheLedger();
    ledger.failAt[Index(resource)] = n > 0 ? ledger.requests[Index(resource)] + n : 0;
}

long Requests(Resource resource) { return TheLedger().requests[Index(resource)]; }
long OutstandingBlocks() { return TheLedger().blocks; }
long LockedBlocks() { return TheLedger().locked; }
long OutstandingHeap() { return TheLedger().heap; }
const std::vector<std::string>& Messages() { return TheLedger().messages; }
void SetMessageSink(MessageSink sink) { TheLedger().sink = sink; }

void Reset() {
    Ledger& ledger = TheLedger();
    for (std::atomic<long>& count : ledger.requests) count = 0;
    for (std::atomic<long>& at : ledger.failAt) at = 0;
    MessageLock lock(ledger);
    ledger.messages.clear();
}

}  // namespace testing

namespace detail {

bool ShouldFail(testing::Resource resource) {
    Ledger& ledger = TheLedger();
    const std::size_t i = Index(resource);
    const long request = ledger.requests[i].fetch_add(1) + 1;
    long at = request;
    // Only the request that reaches the countdown fails, once.
    return ledger.failAt[i].load() == request && ledger.failAt[i].compare_exchange_strong(at, 0);
}

void NoteBlock(int delta) { TheLedger().blocks += delta; }
void NoteLock(int delta) { TheLedger().locked += delta; }
void NoteHeap(int delta) { TheLedger().heap += delta; }
void RecordMessage(const char* text) {
    Ledger& ledger = TheLedger();
    MessageLock lock(ledger);
    ledger.messages.emplace_back(text);
}
testing::MessageSink CurrentSink() { return TheLedger().sink; }

}  // namespace detail
}  // namespace platform
