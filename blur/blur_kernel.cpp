#include "blur/blur_kernel.h"

namespace blur {

int Reach(const BoxCascade& cascade) {
    int reach = 0;
    for (int i = 0; i < cascade.count; ++i) reach += cascade.widths[i] / 2;
    return reach;
}

uint64_t Weight(const BoxCascade& cascade) {
    uint64_t weight = 1;
    for (int i = 0; i < cascade.count; ++i) weight *= 2u * static_cast<uint64_t>(cascade.widths[i]);
    return weight;
}

namespace {

BoxCascade Boxes(int count, int width) {
    BoxCascade cascade;
    cascade.count = count;
    for (int i = 0; i < count; ++i) cascade.widths[i] = width < 1 ? 1 : width;
    return cascade;
}

// The descreening cascade for one direction: a box of the period, which
// cancels the screen's fundamental and harmonics along that direction,
// followed by a box of the period again.
BoxCascade Descreen(int period, int samplesPerPixel) {
    (void)samplesPerPixel;
    return Boxes(2, period);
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
