#include "blur/blur_kernel.h"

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
// benchmark. Both start from a box of the period twice, a triangle whose
// zeros fall on the screen's fundamental and harmonics along the direction.
// Gray scans (one screen) keep more detail with the triangle fully
// sharpened; colour scans, whose four screens also form rosettes below the
// screen frequency, want it sharpened by an eighth only.
BoxCascade Descreen(int period, int samplesPerPixel) {
    BoxCascade cascade = Boxes(2, period);
    if (period <= kWidestSharpened) cascade.sharpen = samplesPerPixel == 1 ? 8 : 1;
    return cascade;
}

}  // namespace

bool ChooseKernel(int mode, int periodX, int periodY, int samplesPerPixel, Kernel* kernel) {
    if (periodX < 2 || periodX > kMaxPeriod || periodY < 2 || periodY > kMaxPeriod) return false;
    switch (mode) {
        case kModeCopy:
            *kernel = Kernel{};
            return true;
        case kModeBoxTwice:
            kernel->along = Boxes(2, periodX);
            kernel->across = Boxes(2, periodY);
            return true;
        case kModeSmooth:
            // Three boxes of two thirds of the period: a Gaussian of about
            // 0.33 periods' standard deviation.
            kernel->along = Boxes(3, (2 * periodX + 1) / 3);
            kernel->across = Boxes(3, (2 * periodY + 1) / 3);
            return true;
        case kModeDescreen:
            kernel->along = Descreen(periodX, samplesPerPixel);
            kernel->across = Descreen(periodY, samplesPerPixel);
            return true;
        default:
            return false;
    }
}

}  // namespace blur
