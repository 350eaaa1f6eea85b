/* A scanning host in plain C, built against the installed job library: it
 * runs two blur-path jobs at once, band by band in turn, on flat gray scans
 * of two levels, and checks that each job made all its lines at its own
 * level. Exit 0 on success; otherwise one line on stderr.
 */
#include <htone_job.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kWidth = 60, kLines = 50, kJobs = 2 };

static int Fail(const char* what) {
    fprintf(stderr, "job host: %s\n", what);
    return 1;
}

static int Ended(const BandRect* band) {
    return band->top == 0 && band->left == 0 && band->bottom == 0 && band->right == 0;
}

struct Running {
    HtoneJob* job;
    int level;
    BandRect src, dst;
    unsigned char* scan;
    unsigned char* image;
    int32_t made;
};

int main(void) {
    /* 600 dpi scan of an 85 lpi print, wanted at 150 dpi: the blur path. */
    const ScanRequest request = {600, 85, 150, 2, 11, kWidth, kLines};
    struct Running jobs[kJobs];
    ScanPlan plan;
    int result = 0;
    memset(jobs, 0, sizeof jobs);
    for (int i = 0; i < kJobs && result == 0; ++i) {
        struct Running* r = &jobs[i];
        r->level = 60 + 100 * i;
        r->job = HTONE_JobCreate();
        if (r->job == NULL) return Fail("no job");
        if (HTONE_JobParameter(r->job, &request, &plan, &r->src, &r->dst) != 1) return Fail("a job was refused");
        if (HTONE_JobStart(r->job, &r->src, &r->dst, plan.scanWidth, kWidth) != 1) return Fail("a job did not start");
        r->scan = malloc((size_t)plan.scanLines * plan.scanWidth);
        r->image = calloc((size_t)kLines + (size_t)r->dst.bottom, kWidth);
        if (r->scan == NULL || r->image == NULL) return Fail("out of memory");
        memset(r->scan, r->level, (size_t)plan.scanLines * plan.scanWidth);
    }
    for (int turn = 0, busy = 1; busy && result == 0; ++turn) {
        busy = 0;
        if (turn > 4 * ((int)plan.scanLines + kLines)) result = Fail("the jobs do not end");
        for (int i = 0; i < kJobs && result == 0; ++i) {
            struct Running* r = &jobs[i];
            if (Ended(&r->src)) continue;
            busy = 1;
            if (r->src.top < 0 || r->src.bottom > (int32_t)plan.scanLines) result = Fail("a band outside the scan");
            else if (HTONE_JobContinue(r->job, &r->src, &r->dst, r->scan + (size_t)r->src.top * plan.scanWidth,
                                       r->image + (size_t)r->made * kWidth) != 1)
                result = Fail("a band was refused");
            else
                r->made = r->dst.bottom;
        }
    }
    for (int i = 0; i < kJobs; ++i) {
        struct Running* r = &jobs[i];
        if (HTONE_JobFinish(r->job) != 1 && result == 0) result = Fail("finish did not return 1");
        if (result == 0 && r->made != kLines) result = Fail("a job ended early");
        for (size_t k = 0; result == 0 && k < (size_t)kLines * kWidth; ++k)
            if (abs(r->image[k] - r->level) > 1) result = Fail("a flat scan did not stay flat at its level");
        HTONE_JobFree(r->job);
        free(r->scan);
        free(r->image);
    }
    if (result == 0) printf("job host: %d jobs at once, %d lines each\n", kJobs, kLines);
    return result;
}
