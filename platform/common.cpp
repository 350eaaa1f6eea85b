// Bookkeeping shared by every implementation of the platform layer: request
// counters, the failure countdowns of the test hook and the message log.
#include "platform/platform.h"

#include <array>

namespace platform {
namespace {

struct Ledger {
    std::array<long, 3> requests{};
    std::array<long, 3> failAt{};  // 0: never; else the request number that fails
    long blocks = 0;
    long locked = 0;
    long heap = 0;
    std::vector<std::string> messages;
    testing::MessageSink sink = nullptr;
};

Ledger& TheLedger() {
    static Ledger ledger;
    return ledger;
}

std::size_t Index(testing::Resource resource) { return static_cast<std::size_t>(resource); }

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
    ledger.requests = {};
    ledger.failAt = {};
    ledger.messages.clear();
}

}  // namespace testing

namespace detail {

bool ShouldFail(testing::Resource resource) {
    Ledger& ledger = TheLedger();
    const std::size_t i = Index(resource);
    ++ledger.requests[i];
    if (ledger.failAt[i] != 0 && ledger.requests[i] == ledger.failAt[i]) {
        ledger.failAt[i] = 0;
        return true;
    }
    return false;
}

void NoteBlock(int delta) { TheLedger().blocks += delta; }
void NoteLock(int delta) { TheLedger().locked += delta; }
void NoteHeap(int delta) { TheLedger().heap += delta; }
void RecordMessage(const char* text) { TheLedger().messages.emplace_back(text); }
testing::MessageSink CurrentSink() { return TheLedger().sink; }

}  // namespace detail
}  // namespace platform
