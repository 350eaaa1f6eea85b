// Threads for the engines under test: each task on a thread of its own,
// started in reverse order, so that a run that leaned on the order of its
// tasks or shared their rows or sums would show (and race under
// ThreadSanitizer).
#pragma once

#include <thread>
#include <vector>

#include "platform/workers.h"

namespace scaler_test {

class TaskThreads final : public platform::Workers {
public:
    explicit TaskThreads(int threads) : threads_(threads) {}
    void Run(int count, Task task, void* context) override {
        std::vector<std::thread> running;
        for (int i = count - 1; i >= 0; --i) running.emplace_back([=] { task(context, i); });
        for (std::thread& thread : running) thread.join();
        ++runs_;
    }
    int Threads() const override { return threads_; }
    // Rounds run so far.
    int Runs() const { return runs_; }

private:
    int threads_;
    int runs_ = 0;
};

}  // namespace scaler_test
