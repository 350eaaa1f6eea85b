// The job library against the five exports: a job gives the bytes and the
// bands that the same calls give on the exports, for every path, layout and
// band height, on one thread or several; many jobs on many threads at once
// give the bytes of each run alone; and a job refuses calls out of order and
// frees whatever it holds.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "filter/htone32.h"
#include "filter/htone_job.h"

namespace {

struct Case {
    const char* name;
    ScanRequest request;
    int32_t bandHeight;  // a source band to negotiate; 0 keeps the planned one
};

// Blur and direct paths, gray and RGB, 8 to 12 bits, both methods,
// reductions and enlargements, planned and negotiated bands.
const Case kCases[] = {
    {"gray_blur", {600, 85, 150, 2, 11, 90, 70}, 0},
    {"gray_blur_tall_band", {600, 85, 150, 2, 11, 90, 70}, 100},
    {"rgb_blur", {1200, 150, 300, 2, 21, 75, 60}, 0},
    {"rgb12_blur", {600, 100, 300, 2, 23, 64, 50}, 48},
    {"gray10_blur_enlarged", {300, 85, 600, 2, 12, 120, 90}, 0},
    {"rgb_blur_replicated", {300, 85, 450, 1, 21, 100, 80}, 0},
    {"gray_direct", {600, 150, 100, 2, 11, 80, 64}, 0},
    {"rgb_direct_tall_band", {1200, 120, 100, 2, 21, 70, 55}, 40},
    {"gray12_direct_decimated", {1200, 120, 100, 1, 13, 66, 51}, 0},
};

uint32_t SamplesOf(uint16_t pixelType) { return pixelType >= 21 ? 3 : 1; }
uint32_t BytesOf(uint16_t pixelType) { return pixelType % 10 == 1 ? 1 : 2; }

// Every sample value of the depth, in a pattern that differs from row to row.
std::vector<unsigned char> MakeScan(uint16_t pixelType, uint32_t width, uint32_t lines) {
    const uint32_t samples = width * SamplesOf(pixelType);
    const uint32_t bytes = BytesOf(pixelType);
    const uint32_t top = pixelType % 10 == 1 ? 255 : pixelType % 10 == 2 ? 1023 : 4095;
    std::vector<unsigned char> scan(static_cast<std::size_t>(samples) * bytes * lines);
    for (uint32_t y = 0; y < lines; ++y) {
        for (uint32_t i = 0; i < samples; ++i) {
            const uint32_t value = (i * 37u + y * 101u + (i * y) % 17u + (i / 7) * (y / 5)) % (top + 1);
            unsigned char* at = scan.data() + (static_cast<std::size_t>(y) * samples + i) * bytes;
            at[0] = static_cast<unsigned char>(value);
            if (bytes == 2) at[1] = static_cast<unsigned char>(value >> 8);
        }
    }
    return scan;
}

// The calls of a job: on the exports, or on a job of the job library.
struct Exports {
    int32_t Parameter(const ScanRequest* r, ScanPlan* p, BandRect* s, BandRect* d) {
        return HTONE_Parameter(r, p, s, d);
    }
    int32_t Negotiate(BandRect* s, BandRect* d) { return HTONE_Negotiate(s, d); }
    int32_t Start(BandRect* s, BandRect* d, uint32_t ss, uint32_t ds) { return HTONE_Start(s, d, ss, ds); }
    int32_t Continue(BandRect* s, BandRect* d, const void* sd, void* dd) { return HTONE_Continue(s, d, sd, dd); }
    int16_t Finish() { return HTONE_Finish(); }
};

struct OnJob {
    HtoneJob* job;
    int32_t Parameter(const ScanRequest* r, ScanPlan* p, BandRect* s, BandRect* d) {
        return HTONE_JobParameter(job, r, p, s, d);
    }
    int32_t Negotiate(BandRect* s, BandRect* d) { return HTONE_JobNegotiate(job, s, d); }
    int32_t Start(BandRect* s, BandRect* d, uint32_t ss, uint32_t ds) { return HTONE_JobStart(job, s, d, ss, ds); }
    int32_t Continue(BandRect* s, BandRect* d, const void* sd, void* dd) {
        return HTONE_JobContinue(job, s, d, sd, dd);
    }
    int16_t Finish() { return HTONE_JobFinish(job); }
};

// What a host sees of a job: every result, every band, every output byte.
struct Outcome {
    std::vector<int32_t> results;
    std::vector<BandRect> bands;  // the two bands after each call
    std::vector<unsigned char> image;

    bool operator==(const Outcome& other) const {
        return results == other.results && image == other.image && bands.size() == other.bands.size() &&
               std::memcmp(bands.data(), other.bands.data(), bands.size() * sizeof(BandRect)) == 0;
    }
};

bool Ended(const BandRect& band) { return band.top == 0 && band.left == 0 && band.bottom == 0 && band.right == 0; }

template <typename Calls>
Outcome RunJob(Calls calls, const Case& job) {
    Outcome out;
    ScanPlan plan{};
    BandRect src{}, dst{};
    auto note = [&](int32_t result) {
        out.results.push_back(result);
        out.bands.push_back(src);
        out.bands.push_back(dst);
        return result;
    };
    if (note(calls.Parameter(&job.request, &plan, &src, &dst)) != 1) return out;
    out.results.push_back(plan.scanResolution);
    out.results.push_back(static_cast<int32_t>(plan.scanWidth));
    out.results.push_back(static_cast<int32_t>(plan.scanLines));
    if (job.bandHeight > 0) {
        BandRect proposal{0, 0, job.bandHeight, static_cast<int32_t>(plan.scanWidth)};
        if (note(calls.Negotiate(&proposal, &dst)) == 1) src = proposal;
    }
    const uint16_t type = job.request.pixelType;
    const uint32_t srcRow = plan.scanWidth * SamplesOf(type) * BytesOf(type);
    const uint32_t dstRow = job.request.outputWidth * SamplesOf(type) * BytesOf(type);
    const std::vector<unsigned char> scan = MakeScan(type, plan.scanWidth, plan.scanLines);
    if (note(calls.Start(&src, &dst, srcRow, dstRow)) == 1) {
        const auto srcCapacity = static_cast<std::size_t>(src.bottom - src.top);
        std::vector<unsigned char> srcBuffer(srcCapacity * srcRow + 1);
        std::vector<unsigned char> dstBuffer(static_cast<std::size_t>(dst.bottom) * dstRow + 1);
        out.image.assign(static_cast<std::size_t>(job.request.outputLines) * dstRow, 0);
        for (int band = 0; band < 10000 && !Ended(src); ++band) {
            const auto height = static_cast<std::size_t>(src.bottom - src.top);
            if (height > srcCapacity || static_cast<uint32_t>(src.bottom) > plan.scanLines) break;
            if (height > 0)
                std::memcpy(srcBuffer.data(), scan.data() + static_cast<std::size_t>(src.top) * srcRow,
                            height * srcRow);
            if (note(calls.Continue(&src, &dst, srcBuffer.data(), dstBuffer.data())) != 1) break;
            const auto lines = static_cast<std::size_t>(dst.bottom - dst.top);
            if (static_cast<uint32_t>(dst.bottom) > job.request.outputLines) break;
            std::memcpy(out.image.data() + static_cast<std::size_t>(dst.top) * dstRow, dstBuffer.data(),
                        lines * dstRow);
        }
    }
    note(calls.Finish());
    return out;
}

Outcome RunOnNewJob(const Case& job, uint32_t threads = 1) {
    HtoneJob* handle = HTONE_JobCreate();
    if (handle == nullptr) return {};
    if (HTONE_JobSetThreads(handle, threads) != 1) {
        HTONE_JobFree(handle);
        return {};
    }
    Outcome out = RunJob(OnJob{handle}, job);
    HTONE_JobFree(handle);
    return out;
}

TEST(JobApiTest, AJobGivesWhatTheFiveExportsGive) {
    for (const Case& job : kCases) {
        SCOPED_TRACE(job.name);
        const Outcome exports = RunJob(Exports{}, job);
        // Every case runs to its last line.
        ASSERT_GE(exports.results.size(), 6u);
        ASSERT_EQ(exports.results.back(), 1);
        ASSERT_FALSE(exports.image.empty());
        EXPECT_TRUE(RunOnNewJob(job) == exports);
    }
}

// The blur cut into column strips on 2, 3 and 8 threads gives the exports'
// bytes and bands, at the planned band height and at taller ones, and every
// band height the same image.
TEST(JobApiTest, EveryCountOfThreadsAndBandHeightGivesTheSameBytes) {
    for (const Case& base : kCases) {
        std::vector<unsigned char> image;
        for (const int32_t height : {base.bandHeight, 64, 150}) {
            Case job = base;
            job.bandHeight = height;
            SCOPED_TRACE(std::string(job.name) + ", band " + std::to_string(height));
            const Outcome exports = RunJob(Exports{}, job);
            if (image.empty()) image = exports.image;
            EXPECT_TRUE(exports.image == image) << "the band height changed the image";
            for (const uint32_t threads : {2u, 3u, 8u}) {
                EXPECT_TRUE(RunOnNewJob(job, threads) == exports) << threads << " threads";
            }
        }
    }
}

TEST(JobApiTest, ManyJobsOnManyThreadsGiveWhatEachGivesAlone) {
    constexpr std::size_t kCount = std::size(kCases);
    std::vector<Outcome> alone;
    for (const Case& job : kCases) alone.push_back(RunOnNewJob(job));

    // Each thread runs every case, starting at a case of its own, on one job
    // that it plans again for each: all cases run at once on some thread.
    // Some of the jobs cut their blur over threads of their own.
    constexpr int kThreads = 8;
    std::vector<std::vector<Outcome>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            HtoneJob* handle = HTONE_JobCreate();
            if (handle != nullptr && HTONE_JobSetThreads(handle, static_cast<uint32_t>(t % 3 + 1)) != 1) {
                HTONE_JobFree(handle);
                handle = nullptr;
            }
            for (std::size_t k = 0; k < kCount; ++k)
                seen[t].push_back(handle == nullptr ? Outcome{} : RunJob(OnJob{handle}, kCases[(t + k) % kCount]));
            HTONE_JobFree(handle);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t k = 0; k < kCount; ++k) {
            const std::size_t c = (t + k) % kCount;
            EXPECT_TRUE(seen[t][k] == alone[c]) << "thread " << t << ", " << kCases[c].name;
        }
    }
}

// A host's tasks on a job's threads: every index exactly once, on one
// thread or several (the counts add up under ThreadSanitizer), and again
// after the threads change; a null job or task is refused.
TEST(JobApiTest, RunsTheHostsTasksEachOnce) {
    HtoneJob* job = HTONE_JobCreate();
    ASSERT_NE(job, nullptr);
    struct Counts {
        std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(1000);
    } counts;
    const HtoneTask count = [](void* context, uint32_t index) { ++static_cast<Counts*>(context)->runs[index]; };
    for (const uint32_t threads : {1u, 3u, 8u}) {
        ASSERT_EQ(HTONE_JobSetThreads(job, threads), 1);
        for (const uint32_t tasks : {0u, 1u, 7u, 1000u}) {
            for (auto& runs : counts.runs) runs = 0;
            ASSERT_EQ(HTONE_JobRunTasks(job, tasks, count, &counts), 1);
            for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(counts.runs[i], i < tasks ? 1 : 0) << threads << " threads, task " << i;
        }
    }
    EXPECT_EQ(HTONE_JobRunTasks(nullptr, 1, count, &counts), 0);
    EXPECT_EQ(HTONE_JobRunTasks(job, 1, nullptr, &counts), 0);
    HTONE_JobFree(job);
}

// Round after round at once, with fewer tasks than threads, as many and
// more (a round's first tasks go to the thread of their index, the rest
// are shared): each round runs its own tasks, each exactly once, and none
// of a round before, however late a thread comes to one.
TEST(JobApiTest, RoundsInQuickSuccessionRunEachOfTheirTasksOnce) {
    HtoneJob* job = HTONE_JobCreate();
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(HTONE_JobSetThreads(job, 8), 1);
    struct Round {
        uint32_t number = 0;
        std::vector<std::atomic<uint32_t>> runs = std::vector<std::atomic<uint32_t>>(20);
        std::atomic<uint32_t> strays{0};  // tasks that ran with another round's number
    } round;
    const HtoneTask task = [](void* context, uint32_t index) {
        auto& r = *static_cast<Round*>(context);
        // Each round's runs count up to its own number.
        if (r.runs[index].fetch_add(1) + 1 != r.number) ++r.strays;
    };
    for (uint32_t n = 1; n <= 3000; ++n) {
        round.number = n;
        const uint32_t tasks = 1 + (n * 7) % 20;  // 1 to 20 tasks
        ASSERT_EQ(HTONE_JobRunTasks(job, tasks, task, &round), 1);
        for (uint32_t i = 0; i < 20; ++i) {
            // Tasks not in the round are brought up to its number.
            if (i >= tasks) round.runs[i] = n;
            ASSERT_EQ(round.runs[i], n) << "round " << n << ", task " << i;
        }
    }
    EXPECT_EQ(round.strays, 0u);
    HTONE_JobFree(job);
}

// A job's threads move off a core that another of them is on, but only to
// cores the process may use, and keep the process's whole set of cores
// afterwards, whether the job's threads are made under the machine's set or
// a narrower one.
TEST(JobApiTest, TasksRunOnTheCoresTheProcessMayUse) {
    cpu_set_t machine;
    ASSERT_EQ(sched_getaffinity(0, sizeof machine, &machine), 0);
    std::vector<cpu_set_t> sets{machine};
    // Two of the cores, where there are more: the threads crowd them.
    if (CPU_COUNT(&machine) > 2) {
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int core = 0, taken = 0; core < CPU_SETSIZE && taken < 2; ++core) {
            if (CPU_ISSET(core, &machine)) {
                CPU_SET(core, &two);
                ++taken;
            }
        }
        sets.push_back(two);
    }
    struct Seen {
        cpu_set_t allowed;
        std::atomic<int> strays{0};
    };
    for (const cpu_set_t& set : sets) {
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        HtoneJob* job = HTONE_JobCreate();
        ASSERT_NE(job, nullptr);
        ASSERT_EQ(HTONE_JobSetThreads(job, 8), 1);
        Seen seen;
        seen.allowed = set;
        const HtoneTask look = [](void* context, uint32_t) {
            auto& s = *static_cast<Seen*>(context);
            cpu_set_t own;
            const int core = sched_getcpu();
            if (sched_getaffinity(0, sizeof own, &own) != 0 || !CPU_EQUAL(&own, &s.allowed) ||
                (core >= 0 && !CPU_ISSET(core, &s.allowed)))
                ++s.strays;
            // Long enough for every thread to come for a task of its own.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
            while (std::chrono::steady_clock::now() < until) {
            }
        };
        for (int round = 0; round < 200; ++round) ASSERT_EQ(HTONE_JobRunTasks(job, 8, look, &seen), 1);
        HTONE_JobFree(job);
        EXPECT_EQ(seen.strays, 0) << CPU_COUNT(&set) << " cores";
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof machine, &machine), 0);
}

// A host's tasks put beside the job's next call: each index exactly once,
// all run by the time the call that takes them returns (here the finish, a
// change of threads or the free), work put beside before run first, and a
// job without threads runs them at once; a null job or task is refused.
TEST(JobApiTest, RunsTheHostsTasksBesideEachOnce) {
    struct Counts {
        std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(300);
    } first, second;
    const HtoneTask count = [](void* context, uint32_t index) { ++static_cast<Counts*>(context)->runs[index]; };
    const auto expect = [](const Counts& counts, uint32_t tasks, const char* what) {
        for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(counts.runs[i], i < tasks ? 1 : 0) << what << ", task " << i;
    };
    const auto reset = [&] {
        for (auto& runs : first.runs) runs = 0;
        for (auto& runs : second.runs) runs = 0;
    };
    for (const uint32_t threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        HtoneJob* job = HTONE_JobCreate();
        ASSERT_NE(job, nullptr);
        ASSERT_EQ(HTONE_JobSetThreads(job, threads), 1);
        for (const uint32_t tasks : {0u, 1u, 7u, 300u}) {
            reset();
            ASSERT_EQ(HTONE_JobRunBeside(job, tasks, count, &first), 1);
            ASSERT_EQ(HTONE_JobRunBeside(job, 5, count, &second), 1);
            expect(first, tasks, "put beside before");
            HTONE_JobFinish(job);
            expect(second, 5, "run by the finish");
            reset();
            ASSERT_EQ(HTONE_JobRunBeside(job, tasks, count, &first), 1);
            ASSERT_EQ(HTONE_JobRunTasks(job, 3, count, &second), 1);
            expect(first, tasks, "run beside the host's own round");
            expect(second, 3, "the host's own round");
        }
        reset();
        ASSERT_EQ(HTONE_JobRunBeside(job, 9, count, &first), 1);
        ASSERT_EQ(HTONE_JobSetThreads(job, 2), 1);
        expect(first, 9, "run by the change of threads");
        ASSERT_EQ(HTONE_JobRunBeside(job, 11, count, &second), 1);
        HTONE_JobFree(job);
        expect(second, 11, "run by the free");
    }
    HtoneJob* job = HTONE_JobCreate();
    EXPECT_EQ(HTONE_JobRunBeside(nullptr, 1, count, &first), 0);
    EXPECT_EQ(HTONE_JobRunBeside(job, 1, nullptr, &first), 0);
    HTONE_JobFree(job);
}

TEST(JobApiTest, CallsOutOfOrderAndWithoutAJobAreRefused) {
    ScanPlan plan{};
    BandRect src{}, dst{};
    unsigned char byte = 0;
    EXPECT_EQ(HTONE_JobParameter(nullptr, &kCases[0].request, &plan, &src, &dst), 0);
    EXPECT_EQ(HTONE_JobNegotiate(nullptr, &src, &dst), 0);
    EXPECT_EQ(HTONE_JobStart(nullptr, &src, &dst, 1, 1), 0);
    EXPECT_EQ(HTONE_JobContinue(nullptr, &src, &dst, &byte, &byte), 0);
    EXPECT_EQ(HTONE_JobFinish(nullptr), 0);
    EXPECT_EQ(HTONE_JobSetThreads(nullptr, 4), 0);
    HTONE_JobFree(nullptr);

    HtoneJob* job = HTONE_JobCreate();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(HTONE_JobStart(job, &src, &dst, 100, 100), 0) << "nothing planned";
    EXPECT_EQ(HTONE_JobContinue(job, &src, &dst, &byte, &byte), 0) << "nothing started";
    ASSERT_EQ(HTONE_JobParameter(job, &kCases[0].request, &plan, &src, &dst), 1);
    EXPECT_EQ(HTONE_JobContinue(job, &src, &dst, &byte, &byte), 0) << "planned, not started";
    EXPECT_EQ(HTONE_JobFinish(job), 1);
    HTONE_JobFree(job);
}

// A job freed part way through, planned or started, gives back its blur
// buffer, its resampler and its blur job (the sanitizer build sees a leak).
TEST(JobApiTest, AJobFreedPartWayGivesEverythingBack) {
    const Case& blurred = kCases[0];
    for (int stage = 0; stage < 3; ++stage) {
        SCOPED_TRACE(stage);
        HtoneJob* job = HTONE_JobCreate();
        ASSERT_NE(job, nullptr);
        ScanPlan plan{};
        BandRect src{}, dst{};
        ASSERT_EQ(HTONE_JobParameter(job, &blurred.request, &plan, &src, &dst), 1);
        if (stage >= 1) {
            ASSERT_EQ(HTONE_JobStart(job, &src, &dst, plan.scanWidth, blurred.request.outputWidth), 1);
        }
        if (stage >= 2) {
            std::vector<unsigned char> scan = MakeScan(11, plan.scanWidth, static_cast<uint32_t>(src.bottom));
            std::vector<unsigned char> out(static_cast<std::size_t>(dst.bottom) * blurred.request.outputWidth);
            ASSERT_EQ(HTONE_JobContinue(job, &src, &dst, scan.data(), out.data()), 1);
        }
        HTONE_JobFree(job);
    }
}

}  // namespace
