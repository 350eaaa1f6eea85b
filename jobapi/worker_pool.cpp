#include "jobapi/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>
#include <system_error>

#include "platform/vector_isa.h"

namespace jobapi {

namespace {

// How long a thread keeps looking before it sleeps: a new round comes
// within a few tens of microseconds of the last while a band is worked on,
// and waking a sleeping thread takes about as long again (far longer on a
// loaded machine). Past a short while the look gives the core away between
// looks, so that a thread waiting here costs little to others that need it.
constexpr auto kLookFor = std::chrono::microseconds(100);
// The thread that runs a round waits for its end longer: the job's next
// step waits on it, and waking it would take longer than the round's last
// strip often leaves (a 1200 dpi page 3 % faster on eight threads).
constexpr auto kCallerLooksFor = std::chrono::microseconds(2000);
// A thread out of tasks while its round still runs looks on until the
// round's end, up to this long: the next round follows within microseconds
// of it, and a thread that slept in the meantime would come to that one
// late (a third of a millisecond, on a loaded machine), leaving its strip
// to be taken when another thread is done with its own.
constexpr auto kRoundTailLook = std::chrono::microseconds(5000);
constexpr int kPausesBeforeYield = 256;
constexpr int kPausesBetweenYields = 64;
// How long a thread that has seen a new round waits for the lock on its
// record without sleeping: the record's copies hold it for microseconds.
constexpr int kPausesForTheLock = 4096;

inline void Pause() {
#ifdef DESCREEN_X86_VECTORS
    __builtin_ia32_pause();
#endif
}

// Looks for `ready()` for a short while (`lookFor`); whether it came.
template <typename Ready>
bool LookFor(Ready ready, std::chrono::microseconds lookFor = kLookFor) {
    for (int i = 0; i < kPausesBeforeYield; ++i) {
        if (ready()) return true;
        Pause();
    }
    const auto until = std::chrono::steady_clock::now() + lookFor;
    do {
        // A yield with no other thread waiting for the core returns at
        // once: a thread that yielded between every look spent much of
        // its wait in the system. It looks between pauses, and yields
        // after a batch of them.
        for (int i = 0; i < kPausesBetweenYields; ++i) {
            if (ready()) return true;
            Pause();
        }
        sched_yield();
    } while (std::chrono::steady_clock::now() < until);
    return ready();
}

constexpr uint32_t RoundOf(uint64_t claim) { return static_cast<uint32_t>(claim >> 32); }

}  // namespace

std::unique_ptr<WorkerPool> WorkerPool::Create(int threads) {
    std::unique_ptr<WorkerPool> pool(new (std::nothrow) WorkerPool);
    if (pool == nullptr || threads < 2) return nullptr;
    try {
        pool->slotTaken_ = std::make_unique<std::atomic<uint64_t>[]>(static_cast<std::size_t>(threads));
        pool->coreOf_ = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(threads));
        for (int i = 0; i < threads; ++i) {
            pool->slotTaken_[i].store(0, std::memory_order_relaxed);
            pool->coreOf_[i].store(-1, std::memory_order_relaxed);
        }
        pool->threads_.reserve(static_cast<std::size_t>(threads - 1));
        for (int i = 1; i < threads; ++i) pool->threads_.emplace_back([p = pool.get(), i] { p->Serve(i); });
    } catch (const std::exception&) {
        return nullptr;  // the destructor ends the threads already started
    }
    return pool;
}

WorkerPool::~WorkerPool() {
    RunBeside();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::RunTask(const Round& round, int index) {
    round.task(round.context, index);
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == round.count) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_all();
    }
}

bool WorkerPool::SharesCore(int self) const {
    const int core = coreOf_[self].load(std::memory_order_relaxed);
    if (core < 0) return false;
    for (int other = 0; other < self; ++other) {
        if (coreOf_[other].load(std::memory_order_relaxed) == core) return true;
    }
    return false;
}

void WorkerPool::MoveToFreeCore(int self) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    cpu_set_t taken;
    CPU_ZERO(&taken);
    for (int k = 0; k < Threads(); ++k) {
        const int core = coreOf_[k].load(std::memory_order_relaxed);
        if (core >= 0 && core < CPU_SETSIZE) CPU_SET(core, &taken);
    }
    // The first core after this one that the process may use and none of
    // the pool's threads was seen on.
    const int here = std::max(0, coreOf_[self].load(std::memory_order_relaxed));
    for (int step = 1; step < CPU_SETSIZE; ++step) {
        const int core = (here + step) % CPU_SETSIZE;
        if (!CPU_ISSET(core, &allowed) || CPU_ISSET(core, &taken)) continue;
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(core, &only);
        // Allowed that core alone, the thread is moved there before the
        // call returns; given its set back, it stays where it is, free to
        // be moved on later as any thread is.
        if (sched_setaffinity(0, sizeof only, &only) != 0) return;
        sched_setaffinity(0, sizeof allowed, &allowed);
        coreOf_[self].store(sched_getcpu(), std::memory_order_relaxed);
        return;
    }
}

bool WorkerPool::TakeSlot(const Round& round, int slot) {
    std::atomic<uint64_t>& taken = slotTaken_[slot];
    uint64_t last = taken.load(std::memory_order_acquire);
    // A round ends only once every slot of its own is taken, so a thread
    // late for an ended round finds none here; a later round's take wins.
    while (last < round.stamp) {
        if (taken.compare_exchange_weak(last, round.stamp, std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
    }
    return false;
}

void WorkerPool::Work(const Round& round, int self) {
    coreOf_[self].store(sched_getcpu(), std::memory_order_relaxed);
    if (self < round.slots && TakeSlot(round, self)) RunTask(round, self);
    // The slots of threads that have not come yet before the shared tasks,
    // which are the smaller ones (the scan lines beside the blur's strips).
    for (int k = 1; k < round.slots; ++k) {
        const int slot = (self + k) % round.slots;
        if (TakeSlot(round, slot)) RunTask(round, slot);
    }
    const auto tasks = static_cast<uint32_t>(round.count);
    for (;;) {
        uint64_t claim = claim_.load(std::memory_order_acquire);
        bool taken = true;
        do {
            if (RoundOf(claim) != round.number || static_cast<uint32_t>(claim) >= tasks) {
                taken = false;
                break;
            }
        } while (!claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel, std::memory_order_acquire));
        if (!taken) break;
        RunTask(round, static_cast<int>(static_cast<uint32_t>(claim)));
    }
}

void WorkerPool::OwnOrBeside(void* pool, int index) {
    auto* self = static_cast<WorkerPool*>(pool);
    if (index < self->ownCount_) self->own_(self->ownContext_, index);
    else self->beside_(self->besideContext_, index - self->ownCount_);
}

void WorkerPool::Beside(int count, Task task, void* context) {
    RunBeside();
    if (count <= 0) return;
    beside_ = task;
    besideContext_ = context;
    besideCount_ = count;
}

void WorkerPool::RunBeside() {
    if (besideCount_ > 0) Run(0, nullptr, nullptr);
}

void WorkerPool::Run(int count, Task task, void* context) {
    if (count < 0) count = 0;
    // The tasks put beside join this round, unless the total would not fit an int.
    if (besideCount_ > INT_MAX - count) RunBeside();
    const int beside = besideCount_;
    if (count + beside == 0) return;
    if (beside > 0) {
        own_ = task;
        ownContext_ = context;
        ownCount_ = count;
        task = &OwnOrBeside;
        context = this;
        count += beside;
        besideCount_ = 0;
    }
    Round round{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        round = Round{++round_, ++stamp_, task, context, count, std::min(count, Threads())};
        current_ = round;
        // The last round's tasks have all run: no thread counts one more.
        finished_.store(0, std::memory_order_relaxed);
        // The shared tasks follow the slots.
        claim_.store(static_cast<uint64_t>(round.number) << 32 | static_cast<uint32_t>(round.slots),
                     std::memory_order_release);
    }
    wake_.notify_all();
    Work(round, 0);
    const auto finished = [this, count] { return finished_.load(std::memory_order_acquire) == count; };
    if (LookFor(finished, kCallerLooksFor)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, finished);
}

void WorkerPool::Serve(int self) {
    uint32_t seen = 0;
    for (;;) {
        LookFor([this, seen] { return RoundOf(claim_.load(std::memory_order_relaxed)) != seen; });
        // The threads that looked come for the round's record at once, and
        // each holds the lock only to copy it: one that blocked on the lock
        // would sleep, and those behind it be woken one after another, each
        // some microseconds late. They take turns without sleeping.
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        for (int tries = 0; !lock.try_lock(); ++tries) {
            if (tries == kPausesForTheLock) {
                lock.lock();
                break;
            }
            Pause();
        }
        wake_.wait(lock, [this, seen] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
        const Round round = current_;
        lock.unlock();
        Work(round, self);
        if (SharesCore(self)) MoveToFreeCore(self);
        LookFor(
            [this, &round] {
                return RoundOf(claim_.load(std::memory_order_relaxed)) != round.number ||
                       finished_.load(std::memory_order_relaxed) >= round.count;
            },
            kRoundTailLook);
    }
}

int AvailableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

}  // namespace jobapi
