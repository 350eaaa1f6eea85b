// The blur kernels: a cascade of centred boxes along the lines and another
// across them. A box of odd width w has w taps of weight 2; a box of even
// width w has w - 1 taps of weight 2 and two end taps of weight 1, so that
// it stays centred on its sample. Either way its taps add up to 2w and its
// frequency response is zero at 1/w cycles per pixel. Running sums make the
// cost of a box independent of its width.
#pragma once

#include <cstdint>

namespace blur {

// Widest screen period the component serves, in scan pixels.
constexpr int kMaxPeriod = 64;
// Most boxes in one direction.
constexpr int kMaxBoxes = 3;

// The boxes of one direction. Sharpened by s eighths (1 to 8), the cascade
// B runs twice and the result is (1 + s/8) B - (s/8) B * B: the same zeros
// as B, with a flatter pass band and small negative side lobes.
struct BoxCascade {
    int count = 0;
    int widths[kMaxBoxes] = {};
    int sharpen = 0;
};

struct Kernel {
    BoxCascade along;   // along the lines (x)
    BoxCascade across;  // across the lines (y)
    // When set, the screen periods at which the blur is weighed pixel by
    // pixel by the screen's presence (blur_presence.h); 0: the blur whole.
    int presencePeriodX = 0;
    int presencePeriodY = 0;
    // Gray, weighed by presence: the width of the boxes along both
    // diagonals that smooth content takes on top of the blur
    // (blur_diagonal.h); 0: none.
    int diagonal = 0;
    // Gray with diagonal boxes: the screen period at whose fundamentals the
    // finished rows lose what the gate finds of the screen
    // (blur_bandstop.h); 0: none.
    int bandStop = 0;
    // When set, the widths (odd) of the window of the edge-aware smoothing
    // of the blurred rows (blur_smooth.h); 0: none.
    int smoothX = 0;
    int smoothY = 0;
    // Colour weighed by the screen's presence: the weight moves the
    // luminance alone, the blurred chroma is taken whole.
    bool lumaBlend = false;
    // Weighed by presence: the measure also finds the direction of the
    // screen band's energy, so that line art drawn a few periods apart is
    // spared (blur_presence.h). Colour only for now: gray's band-stop takes
    // its share of the cost.
    bool presenceDirection = false;
};

// The filter modes, the third word of the control block.
enum Mode : int16_t {
    kModeCopy = 0,      // rows pass through unchanged
    kModeBoxTwice = 1,  // a box of the period, twice in each direction
    kModeSmooth = 2,    // three boxes: close to a Gaussian
    kModeDescreen = 3,  // the descreening kernel, chosen by samples per pixel
};

// Taps on each side of the centre that the cascade reaches.
int Reach(const BoxCascade& cascade);
// Sum of the cascade's taps: the product of 2w over its boxes; when
// sharpened, 8 times its square.
uint64_t Weight(const BoxCascade& cascade);
// Boxes the cascade runs: its count, twice when sharpened.
int Passes(const BoxCascade& cascade);
// Lines below a row that the kernel reads before the row is finished: the
// reach across of its boxes, its diagonal boxes and its smoothing, or of the
// presence measure when that is longer.
int RowsReach(const Kernel& kernel);
// The same for the blend's rows, before the band-stop.
int BlendRowsReach(const Kernel& kernel);
// Pixels on either side of a pixel along the line that its blurred value
// reads: the boxes' reach, the diagonal boxes' and the smoothing window's.
int BlurReachAlong(const Kernel& kernel);

// Builds the kernel for a mode and the screen periods along and across the
// lines. False for a mode it does not know or a period outside 2 to
// kMaxPeriod.
bool ChooseKernel(int mode, int periodX, int periodY, int samplesPerPixel, Kernel* kernel);

}  // namespace blur
