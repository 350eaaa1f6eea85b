/* A scanning host's use of the installed screen measurer: a 45-degree
 * clustered-dot screen of 150 lpi at a flat 30 % tint, drawn at 1200 dpi,
 * is measured through <screen_measure.h>. Exits 0 when the ruling is found
 * within half a percent and the angle within half a degree. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <screen_measure.h>

int main(void) {
    enum { kSide = 600 };
    const double pi = 3.14159265358979323846, lpi = 150.0, dpi = 1200.0;
    static uint8_t pixels[kSide * kSide];
    const double c = cos(pi / 4), s = sin(pi / 4);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            /* Four points a pixel, y down the page: ink where the spot is high. */
            int ink = 0;
            for (int k = 0; k < 4; ++k) {
                const double px = (x + 0.25 + 0.5 * (k & 1)) / dpi, py = (y + 0.25 + 0.5 * (k >> 1)) / dpi;
                const double u = (px * c - py * s) * lpi, v = (px * s + py * c) * lpi;
                ink += 0.5 * (cos(2 * pi * u) + cos(2 * pi * v)) > 0.4;
            }
            pixels[y * kSide + x] = (uint8_t)(240 - ink * 50);
        }
    }
    const DescreenScanImage image = {pixels, kSide, kSide, kSide, 1, 8, dpi, dpi};
    DescreenScreenFinding finding;
    const int32_t status = DescreenMeasureScreen(&image, &finding);
    if (status != DESCREEN_MEASURE_DONE || finding.kind != DESCREEN_SCREEN_FOUND) {
        fprintf(stderr, "measure_host: status %d, finding %d\n", (int)status, (int)finding.kind);
        return 1;
    }
    printf("screen: %.2f lpi, angle %.2f, confidence %.2f\n", finding.ruling_lpi, finding.angles_deg[0], finding.confidence);
    const int good = finding.screens == 1 && fabs(finding.ruling_lpi / lpi - 1) < 0.005 && fabs(finding.angles_deg[0] - 45) < 0.5;
    return good ? 0 : 1;
}
