/*
 * Computes a fixed RGB test picture pixel by pixel, with no input and no randomness, so repeated
 * runs start from the same samples. MakeChart picks a region from x and y: ramps in the top 64
 * lines, smooth colour with a zone plate on the left, patches, lines and a disc on the right. The
 * region sets r, g and b as doubles, and Put clips and stores them in the image.
 */
#include "chart.h"

#include <algorithm>
#include <cmath>

namespace quality {

namespace {
constexpr double kPi = 3.14159265358979323846;

void Put(Image& image, int x, int y, double r, double g, double b) {
    image.at(x, y, 0) = static_cast<float>(std::clamp(r, 0.0, 255.0));
    image.at(x, y, 1) = static_cast<float>(std::clamp(g, 0.0, 255.0));
    image.at(x, y, 2) = static_cast<float>(std::clamp(b, 0.0, 255.0));
}
}  // namespace

Image MakeChart() {
    constexpr int kW = 768, kH = 512;
    Image image(kW, kH, 3);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            double r, g, b;
            if (y < 64) {
                // A gray ramp over the top, colour ramps below it.
                const double t = 255.0 * x / (kW - 1);
                r = g = b = t;
                if (y >= 32) {
                    // Each third of the width fades one channel from 255 towards 0 while the other
                    // two stay at 255. At x = 256 the band is 1 and t * 3 is about 255.3, so green
                    // starts near 254.7; at x = 767 blue reaches 0.
                    const int band = x * 3 / kW;
                    r = band == 0 ? 255.0 - (t * 3 - 0) : 255.0;
                    g = band == 1 ? 255.0 - (t * 3 - 255.0) : 255.0;
                    b = band == 2 ? 255.0 - (t * 3 - 510.0) : 255.0;
                }
            } else if (x < 384) {
                // Soft colour field: overlapping smooth blobs.
                const double u = x / 384.0, v = (y - 64) / 448.0;
                r = 128 + 100 * std::sin(2 * kPi * (u * 0.8 + 0.1)) * std::cos(2 * kPi * v * 0.6);
                g = 140 + 90 * std::cos(2 * kPi * (u * 0.5 - v * 0.7));
                b = 120 + 110 * std::sin(2 * kPi * (v * 0.9 + u * 0.3));
                // A zone plate whose frequency climbs to 0.12 cycles per pixel.
                const double cx = x - 192.0, cy = y - 288.0, r2 = cx * cx + cy * cy;
                if (r2 < 150.0 * 150.0) {
                    // The phase grows with the square of the radius, so the local frequency is
                    // 0.12 * r / 150 cycles per pixel: 0 at the centre, 0.06 at radius 75.
                    const double z = 127.5 + 100 * std::cos(kPi * 0.12 * r2 / 150.0);
                    r = g = b = z;
                }
            } else {
                // Hard-edged patches and thin dark lines on paper white.
                r = g = b = 245;
                const int px = (x - 384) / 64, py = (y - 64) / 64;
                if (py < 3) {
                    const double colours[6][3] = {{200, 30, 40}, {30, 120, 200}, {240, 200, 30},
                                                  {40, 160, 70}, {120, 60, 150}, {90, 90, 90}};
                    // Stepping by two per row shifts the order, so the second row starts with the
                    // third colour.
                    const double* c = colours[(px + py * 2) % 6];
                    // The first 6 columns and lines of a 64-pixel cell stay paper white, which
                    // separates the patches.
                    if ((x - 384) % 64 >= 6 && (y - 64) % 64 >= 6) {
                        r = c[0];
                        g = c[1];
                        b = c[2];
                    }
                } else if (py < 5) {
                    // Lines 1 to 6 pixels thick, 12 pixels apart.
                    const int cell = (x - 384) % 60, thick = 1 + (x - 384) / 60 % 6;
                    // A line starts every 60 columns; the seventh, at x = 744, wraps back to 1
                    // pixel thick.
                    if (cell < thick) r = g = b = 20;
                } else {
                    // A dark disc with a sharp rim, and skin tones.
                    const double cx = x - 500.0, cy = y - 470.0;
                    if (cx * cx + cy * cy < 40.0 * 40.0) {
                        r = 30; g = 30; b = 40;
                    } else {
                        r = 225 - 0.1 * (x - 384); g = 180 - 0.08 * (x - 384); b = 150 - 0.05 * (x - 384);
                    }
                }
            }
            Put(image, x, y, r, g, b);
        }
    }
    return image;
}

}  // namespace quality
