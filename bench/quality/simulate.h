// The print-and-scan simulator: prints a continuous-tone image with
// clustered-dot screens on a fine virtual plate and scans the print.
#pragma once

#include <cstdint>
#include <vector>

#include "image.h"

namespace quality {

struct PrintSetup {
    int ruling = 150;          // screen lines per inch
    bool colour = false;       // four screens (cyan, magenta, yellow, black) or one black screen
    int scanResolution = 600;  // scanner pixels per inch
    double pagePpi = 300.0;    // pixels of the original per inch of the page
    int supersample = 4;       // plate points per scan pixel, each way
    double opticalSigma = 0.5; // scanner blur, in scan pixels
    double noise = 1.5;        // scanner noise, standard deviation in levels
    uint32_t seed = 1;
};

// Screen angles in degrees: black alone at 45; cyan, magenta, yellow,
// black at 15, 75, 0 and 45.
std::vector<double> ScreenAngles(bool colour);

struct PrintedScan {
    Raster scan;    // the scan of the print, 8-bit
    Image contone;  // the same scan of the original itself: no screen, blur or noise
};

// The page is the original at pagePpi; the scan covers it whole, pixel
// (i, j) integrating the page over [i, i + 1) / scanResolution inches.
PrintedScan PrintAndScan(const Image& original, const PrintSetup& setup);

}  // namespace quality
