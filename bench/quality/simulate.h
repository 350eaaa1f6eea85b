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
    bool elliptical = false;   // elliptical (chain) dots instead of round ones
    int scanResolution = 600;  // scan pixels per inch
    double pagePpi = 300.0;    // pixels of the original per inch of the page
    int plateResolution = 2400;  // plate points per inch (a whole multiple of the scan's)
    double opticalSigma = 0.5; // scanner blur, in scan pixels
    double noise = 1.5;        // scanner noise, standard deviation in levels of 255
    double rotation = 0.0;     // degrees the print lies turned on the scanner
    bool misregistered = false;  // the magenta plate (black for gray) one scan pixel off to the right
    double dotGain = 0.0;      // ink coverage gained at 50 % (spreading as c + 4 g c (1 - c))
    int bits = 8;              // the scan's depth: 8, or 12 (a 16-bit scan as the filter takes it)
    uint32_t seed = 1;
};

// A page to print: the continuous-tone image and, optionally, solid black
// (type, rules, line art) printed over it without a screen. The solid layer
// is a coverage mask at `solidScale` times the image's resolution; a plate
// point is black where the mask, interpolated, is above one half.
struct Page {
    Image image;
    Image solid;
    int solidScale = 1;
};

// Screen angles in degrees: black alone at 45; cyan, magenta, yellow,
// black at 15, 75, 0 and 45.
std::vector<double> ScreenAngles(bool colour);

struct PrintedScan {
    Raster scan;    // the scan of the print, at the setup's depth
    Image contone;  // the same scan of the page itself: no screen, blur, noise or misregistration
};

// The page is the original at pagePpi; the scan covers it whole, pixel
// (i, j) integrating the page over [i, i + 1) / scanResolution inches (the
// page turned by the rotation about its centre).
PrintedScan PrintAndScan(const Page& page, const PrintSetup& setup);

}  // namespace quality
