#include "blur/blur_kernel.h"

#include <algorithm>

#include "blur/blur_bandstop.h"
#include "blur/blur_diagonal.h"
#include "blur/blur_presence.h"
#include "blur/blur_smooth.h"

namespace blur {

int Reach(const BoxCascade& cascade) {
    int reach = 0;
    for (int i = 0; i < cascade.count; ++i) reach += cascade.widths[i] / 2;
    return cascade.sharpen != 0 ? 2 * reach : reach;
}

uint64_t Weight(const BoxCascade& cascade) {
    uint64_t weight = 1;
    for (int i = 0; i < cascade.count; ++i) weight *= 2u * static_cast<uint64_t>(cascade.widths[i]);
    return cascade.sharpen != 0 ? 8 * weight * weight : weight;
}

int Passes(const BoxCascade& cascade) { return cascade.sharpen != 0 ? 2 * cascade.count : cascade.count; }

int BlendRowsReach(const Kernel& kernel) {
    const int boxes = Reach(kernel.across) + DiagonalReach(kernel.diagonal) + kernel.smoothY / 2;
    return kernel.presencePeriodY != 0 ? std::max(boxes, PresenceReach(kernel.presencePeriodY, kernel.diagonal != 0)) : boxes;
}

int RowsReach(const Kernel& kernel) {
    const int blend = BlendRowsReach(kernel);
    if (kernel.bandStop == 0) return blend;
    return std::max(blend + BandStopRowsReach(kernel.bandStop), BandStopGateRowsReach(kernel.bandStop));
}

int BlurReachAlong(const Kernel& kernel) {
    return Reach(kernel.along) + DiagonalReach(kernel.diagonal) + kernel.smoothX / 2;
}

namespace {

BoxCascade Boxes(int count, int width) {
    BoxCascade cascade;
    cascade.count = count;
    for (int i = 0; i < count; ++i) cascade.widths[i] = width < 1 ? 1 : width;
    return cascade;
}

// The widest period whose sharpened kernel keeps its sums in range at every
// sample depth.
constexpr int kWidestSharpened = 16;

// The descreening cascade for one direction, chosen on the quality
// benchmark's tuning half. Gray scans (one screen) keep most detail with a
// box of the period twice, a triangle whose zeros fall on the screen's
// fundamental and harmonics along the direction, fully sharpened. Colour
// scans, whose four screens at four angles also form rosettes below the
// screen frequency, want a box of the period three times: the same zeros,
// with side lobes low enough for the screens that lie across the
// directions.
BoxCascade Descreen(int period, int samplesPerPixel) {
    if (samplesPerPixel != 1) return Boxes(3, period);
    BoxCascade cascade = Boxes(2, period);
    if (period <= kWidestSharpened) cascade.sharpen = 8;
    return cascade;
}

// The diagonal boxes of a gray scan's smooth content: about 0.6 periods,
// rounded to nearest (chosen on the tuning half among 0.6, 0.7 and 0.8, and
// among one pass along each diagonal or two); none below two pixels.
int Diagonal(int period, int samplesPerPixel) {
    if (samplesPerPixel != 1) return 0;
    const int width = (6 * period + 5) / 10;
    return width >= 2 ? width : 0;
}

}  // namespace

bool ChooseKernel(int mode, int periodX, int periodY, int samplesPerPixel, Kernel* kernel) {
    if (periodX < 2 || periodX > kMaxPeriod || periodY < 2 || periodY > kMaxPeriod) return false;
    Kernel chosen;
    switch (mode) {
        case kModeCopy:
            break;
        case kModeBoxTwice:
            chosen.along = Boxes(2, periodX);
            chosen.across = Boxes(2, periodY);
            break;
        case kModeSmooth:
            // Three boxes of two thirds of the period: a Gaussian of about
            // 0.33 periods' standard deviation.
            chosen.along = Boxes(3, (2 * periodX + 1) / 3);
            chosen.across = Boxes(3, (2 * periodY + 1) / 3);
            break;
        case kModeDescreen:
            // Weighed by the screen's presence, so that type, rules and
            // line art keep the scan's own sharpness.
            chosen.along = Descreen(periodX, samplesPerPixel);
            chosen.across = Descreen(periodY, samplesPerPixel);
            chosen.presencePeriodX = periodX;
            chosen.presencePeriodY = periodY;
            chosen.diagonal = Diagonal(std::min(periodX, periodY), samplesPerPixel);
            if (chosen.diagonal != 0 && periodX == periodY && BandStopRowsReach(periodX) != 0) {
                chosen.bandStop = periodX;
            }
            // Colour: smooth areas take a wider blur, and the measure
            // weighs the luminance alone.
            if (samplesPerPixel != 1) {
                chosen.smoothX = SmoothWidth(periodX);
                chosen.smoothY = SmoothWidth(periodY);
                chosen.lumaBlend = true;
                chosen.presenceDirection = true;
            }
            break;
        default:
            return false;
    }
    *kernel = chosen;
    return true;
}

}  // namespace blur
