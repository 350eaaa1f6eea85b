#include "jobapi/worker_pool.h"

#include <sched.h>

#include <new>
#include <system_error>

namespace jobapi {

std::unique_ptr<WorkerPool> WorkerPool::Create(int threads) {
    std::unique_ptr<WorkerPool> pool(new (std::nothrow) WorkerPool);
    if (pool == nullptr || threads < 2) return nullptr;
    try {
        pool->threads_.reserve(static_cast<std::size_t>(threads - 1));
        for (int i = 1; i < threads; ++i) pool->threads_.emplace_back([p = pool.get()] { p->Serve(); });
    } catch (const std::exception&) {
        return nullptr;  // the destructor ends the threads already started
    }
    return pool;
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Work(Task task, void* context, int count) {
    for (int i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) {
        task(context, i);
        if (finished_.fetch_add(1) + 1 == count) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_all();
        }
    }
}

void WorkerPool::Run(int count, Task task, void* context) {
    if (count <= 0) return;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return inside_ == 0; });
        task_ = task;
        context_ = context;
        count_ = count;
        next_ = 0;
        finished_ = 0;
        ++round_;
    }
    wake_.notify_all();
    Work(task, context, count);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this, count] { return finished_.load() == count; });
}

void WorkerPool::Serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this, seen] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
        const Task task = task_;
        void* const context = context_;
        const int count = count_;
        ++inside_;
        lock.unlock();
        Work(task, context, count);
        lock.lock();
        if (--inside_ == 0) done_.notify_all();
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
