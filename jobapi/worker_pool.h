// The job library's threads: a pool of threads that runs the tasks of one
// job at a time (platform::Workers). The thread that asks for the tasks runs
// them too, so a pool of N threads starts N - 1 of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/workers.h"

namespace jobapi {

class WorkerPool final : public platform::Workers {
public:
    // A pool of `threads` threads (at least 2); null when they cannot be had.
    static std::unique_ptr<WorkerPool> Create(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Run(int count, Task task, void* context) override;
    // Puts task(context, 0) to task(context, count - 1) beside the next
    // round: Run runs them together with its own tasks, as indices after
    // them, so that they fill the moments its threads would wait. Tasks
    // put beside before and not yet run are run first. Call it from the
    // thread that calls Run.
    void Beside(int count, Task task, void* context);
    // Runs the tasks put beside that no round has run yet.
    void RunBeside();
    int Threads() const override { return static_cast<int>(threads_.size()) + 1; }

private:
    // What a thread takes of a round.
    struct Round {
        uint32_t number;  // the round's number in the claim word
        uint64_t stamp;   // and in the slots', which never wraps
        Task task;
        void* context;
        int count;
        int slots;  // its first tasks, one a thread (see slotTaken_)
    };

    WorkerPool() = default;
    void Serve(int self);
    // Takes the round's tasks until none is left (or the round is over):
    // the slot of thread `self` first, then the slots of the threads that
    // have not come for theirs, then the shared tasks.
    void Work(const Round& round, int self);
    // Takes slot `slot` of the round, unless a thread already has.
    bool TakeSlot(const Round& round, int slot);
    void RunTask(const Round& round, int index);
    // Whether thread `self` came for its last round on the core where a
    // thread before it in the pool (the caller among them) came for its.
    bool SharesCore(int self) const;
    // Moves thread `self` to a core that none of the pool's threads came
    // for a round on, if there is one.
    void MoveToFreeCore(int self);
    // One round's task: index `index` of its own tasks, then of those beside.
    static void OwnOrBeside(void* pool, int index);

    std::mutex mutex_;
    std::condition_variable wake_;  // a new round, or the end
    std::condition_variable done_;  // the round's last task has run
    // The round: its task, and in one word its number (high half) and the
    // next index to take (low half). A task is taken only by moving that
    // word on while it still names the round, so a thread that comes late
    // to a round takes nothing of the next one, and a new round need not
    // wait for the late threads to leave the last.
    Round current_{};
    uint32_t round_ = 0;
    uint64_t stamp_ = 0;
    bool stop_ = false;
    // The round's own tasks and those put beside them (OwnOrBeside).
    Task own_ = nullptr, beside_ = nullptr;
    void* ownContext_ = nullptr;
    void* besideContext_ = nullptr;
    int ownCount_ = 0, besideCount_ = 0;
    std::atomic<uint64_t> claim_{0};
    // A round's first tasks, as many as there are threads, are slots: task
    // k goes to thread k (the caller is thread 0) when it comes for it
    // before another thread, done with its own, takes it. A strip of the
    // blur is then worked by the same thread band after band, its stream's
    // rows still in that core's cache. Slot k holds the stamp of the last
    // round that took it; a round takes it only from an earlier one.
    std::unique_ptr<std::atomic<uint64_t>[]> slotTaken_;
    // The core each thread came for its last round on (-1: none yet).
    // Threads that look for work and yield between rounds are seldom
    // moved by the system, and threads started together, or woken
    // together, often land on one core: the two then take turns on it, so
    // that one comes for its strip only when the other yields, and the
    // round waits for it. A thread that finds itself on the core of a
    // thread before it moves to a free one.
    std::unique_ptr<std::atomic<int>[]> coreOf_;
    std::atomic<int> finished_{0};
    std::vector<std::thread> threads_;
};

// The cores this process may run on, at least 1.
int AvailableCores();

}  // namespace jobapi
