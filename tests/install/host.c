/* A scanning host in plain C, built against the installed filter library: it
 * runs one blur-path job through the five exports on a flat gray scan and
 * checks that every output line came back, flat. Blur-path planning needs the
 * blur component, which the filter loads from its own folder, so a planned
 * job also shows that the installed layout has the component where the
 * filter looks for it. Exit 0 on success; otherwise one line on stderr.
 */
#include <htone32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kLevel = 100, kWidth = 60, kLines = 50, kNegotiatedLines = 96 };

static int Fail(const char* what) {
    fprintf(stderr, "host: %s\n", what);
    return 1;
}

static int Ended(const BandRect* band) {
    return band->top == 0 && band->left == 0 && band->bottom == 0 && band->right == 0;
}

int main(void) {
    /* 600 dpi scan of an 85 lpi print, wanted at 150 dpi: the blur path. */
    const ScanRequest request = {600, 85, 150, 2, 11, kWidth, kLines};
    ScanPlan plan;
    BandRect src, dst;
    if (HTONE_Parameter(&request, &plan, &src, &dst) != 1) return Fail("the blur-path job was refused");
    BandRect proposal = {0, 0, kNegotiatedLines, (int32_t)plan.scanWidth};
    if (HTONE_Negotiate(&proposal, &dst) != 1) return Fail("a taller source band was refused");

    const uint32_t srcStride = plan.scanWidth, dstStride = kWidth;
    if (HTONE_Start(&src, &dst, srcStride, dstStride) != 1) {
        HTONE_Finish();
        return Fail("the job did not start");
    }
    /* The scan with room past its end, where the last source bands may sit. */
    const size_t scanRows = plan.scanLines + 2u * kNegotiatedLines;
    unsigned char* scan = malloc(scanRows * srcStride);
    unsigned char* image = calloc((size_t)(kLines + kNegotiatedLines), dstStride);
    if (scan == NULL || image == NULL) return Fail("out of memory");
    memset(scan, kLevel, scanRows * srcStride);

    int32_t made = 0, bands = 0, result = 0;
    while (!Ended(&src) && result == 0) {
        if (++bands > (int32_t)plan.scanLines + kLines + 2) result = Fail("the job does not end");
        else if (src.top < 0 || (size_t)src.bottom > scanRows) result = Fail("a source band outside the scan");
        else if (HTONE_Continue(&src, &dst, scan + (size_t)src.top * srcStride, image + (size_t)made * dstStride) != 1)
            result = Fail("a band was refused");
        else if (dst.top != made || dst.bottom < dst.top || dst.bottom > kLines)
            result = Fail("output lines out of order");
        else
            made = dst.bottom;
    }
    if (HTONE_Finish() != 1 && result == 0) result = Fail("finish did not return 1");
    if (result == 0 && made != kLines) result = Fail("the job ended early");
    for (size_t i = 0; result == 0 && i < (size_t)kLines * dstStride; ++i) {
        if (abs(image[i] - kLevel) > 1) result = Fail("a flat scan did not stay flat");
    }
    if (result == 0)
        printf("host: scanned %ux%u at %u dpi, made %dx%d in %d bands\n", (unsigned)plan.scanWidth,
               (unsigned)plan.scanLines, (unsigned)plan.scanResolution, kWidth, made, bands);
    free(scan);
    free(image);
    return result;
}
