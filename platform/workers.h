// The threads a job may spread its work over. The library's code only asks
// for a set of tasks to be run; the job library supplies the threads
// (jobapi/worker_pool.h). Code given no workers runs every task itself, in
// order, so the filter library and the blur component stay single-threaded.
#pragma once

#include <type_traits>

namespace platform {

class Workers {
public:
    using Task = void (*)(void* context, int index);

    // Runs task(context, 0) to task(context, count - 1), each exactly once,
    // spread over the threads (the calling thread among them), and returns
    // once all have run.
    virtual void Run(int count, Task task, void* context) = 0;
    // Threads that run tasks at once, the caller included; at least 1.
    virtual int Threads() const = 0;

protected:
    ~Workers() = default;
};

// Runs task(0) to task(count - 1) on the workers, or in order on the calling
// thread when there are none.
template <typename F>
void ForEach(Workers* workers, int count, F&& task) {
    if (workers == nullptr || count <= 1) {
        for (int i = 0; i < count; ++i) task(i);
        return;
    }
    using Body = std::remove_reference_t<F>;
    workers->Run(count, [](void* context, int index) { (*static_cast<Body*>(context))(index); }, &task);
}

}  // namespace platform
