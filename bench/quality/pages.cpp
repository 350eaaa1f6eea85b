/*
 * Builds two kinds of test page, each in two layers. The image, 768 x 512 pixels, holds paper
 * white and, on a type page, the photograph; the one-channel mask, four times as fine, holds solid
 * ink from 0 for none to 1 for full. Drawings test the centre of each mask pixel against formulas
 * in page pixels, while type is rendered by FreeType directly in mask pixels. Calls share no
 * state: each type page opens and closes its own FreeType library.
 */
#include "pages.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

namespace quality {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kWidth = 768, kHeight = 512;
constexpr int kMaskScale = 4;
// Times the mask scale of 4 this gives a mask of 1200 pixels per inch, the figure that point sizes
// are converted with.
constexpr double kPagePpi = 300.0;

// Floor, not a cast, keeps negative input within 0 to 1: -0.25 gives 0.75. The rays need this,
// since atan2 also returns negative angles.
double Frac(double x) { return x - std::floor(x); }

// Distance in mask pixels to the nearest line of a family of parallel lines
// `spacing` apart at `angle` degrees.
double ToLines(double x, double y, double angle, double spacing) {
    // Position along the normal, so `angle` points across the lines, not along them. With spacing
    // 24, d = 30 gives f = 0.25 and a distance of 6; d = 42 gives 0.75, and the next line is the
    // nearer, also 6 away.
    const double d = x * std::cos(angle * kPi / 180) + y * std::sin(angle * kPi / 180);
    const double f = Frac(d / spacing);
    return std::min(f, 1 - f) * spacing;
}

}  // namespace

Page MakeLineDrawing(int variant) {
    Page page;
    page.image = Image(kWidth, kHeight, 3);
    std::fill(page.image.v.begin(), page.image.v.end(), 255.0f);  // bare paper: no screen
    page.solidScale = kMaskScale;
    page.solid = Image(kWidth * kMaskScale, kHeight * kMaskScale, 1);
    const double s = kMaskScale;  // mask pixels per page pixel
    for (int j = 0; j < page.solid.height; ++j) {
        for (int i = 0; i < page.solid.width; ++i) {
            const double x = (i + 0.5) / s, y = (j + 0.5) / s;  // page pixels
            bool ink = false;
            if (x < 256) {
                // Rings around a centre, their strokes 0.8 to 4 pixels wide.
                const double cx = variant == 0 ? 128 : 110, cy = variant == 0 ? 256 : 230;
                const double r = std::hypot(x - cx, y - cy);
                const double spacing = variant == 0 ? 14 : 11;
                const double stroke = 0.8 + 3.2 * std::min(1.0, r / 120);
                // How far r lies beyond the last ring. In variant 0 at r = 30, f is 2 and the
                // stroke 1.6; 2 is not below 0.8, so the point stays paper.
                const double f = Frac(r / spacing) * spacing;
                ink = r < 124 && std::min(f, spacing - f) < stroke / 2;
            } else if (x < 512) {
                // Hatching in four panels: one family, then crossed, at two
                // spacings.
                const int panel = (y < 256 ? 0 : 2) + (x < 384 ? 0 : 1);
                const double spacing = (panel % 2 == 0 ? 6.0 : 9.0) + variant * 1.5;
                const double a = variant == 0 ? 30.0 : 60.0;
                const double stroke = panel < 2 ? 1.0 : 1.5;
                ink = ToLines(x * s, y * s, a, spacing * s) < stroke * s / 2;
                if (panel >= 2) ink = ink || ToLines(x * s, y * s, a + 90, spacing * s) < stroke * s / 2;
                // Panels start at multiples of 128 across and 256 down, so this clears 6 pixels
                // along the left and top of each and keeps neighbouring hatchings apart.
                ink = ink && std::fmod(x, 128) > 6 && std::fmod(y, 256) > 6;
            } else {
                // Rays from a point, or waves, with a frame.
                const double cx = 640, cy = 256;
                if (variant == 0) {
                    const double angle = std::atan2(y - cy, x - cx) * 180 / kPi;
                    const double r = std::hypot(x - cx, y - cy);
                    const double f = Frac(angle / 6.0) * 6.0;
                    // The angular distance becomes an arc length, so rays stay about 1.2 pixels
                    // wide at any radius. Nearer than about 11.5 pixels, rays 6 degrees apart
                    // would merge, hence the lower limit of 12.
                    ink = r > 12 && r < 120 && std::min(f, 6.0 - f) * kPi / 180 * r < 0.6;
                } else {
                    const double wave = 18 * std::sin(2 * kPi * (x - 512) / 96);
                    // Measured vertically: strokes are 1.4 pixels high throughout, but thinner
                    // across where the wave is steep.
                    const double f = Frac((y - wave) / 10) * 10;
                    ink = y > 40 && y < 470 && std::min(f, 10 - f) < 0.7;
                }
                ink = ink || (std::abs(x - 520) < 0.75 && y > 20 && y < 492) ||
                      (std::abs(y - 20) < 0.5 && x > 520 && x < 760);
            }
            page.solid.at(i, j, 0) = ink ? 1.0f : 0.0f;
        }
    }
    return page;
}

Page MakeTypePage(const Image& photo, const std::string& fontFile, int variant, Block* text, Block* picture,
                  std::string* error) {
    Page page;
    page.image = Image(kWidth, kHeight, 3);
    std::fill(page.image.v.begin(), page.image.v.end(), 255.0f);  // bare paper: no screen
    // The photograph's middle, scaled to fill the left half (bilinear).
    const int half = kWidth / 2;
    // The larger ratio covers the whole area and the excess is cut equally from both sides: a 768
    // x 512 photograph gives max(0.5, 1) = 1 and ox = 192. An empty photograph would divide by
    // zero.
    const double zoom = std::max(static_cast<double>(half) / photo.width, static_cast<double>(kHeight) / photo.height);
    const double ox = (photo.width - half / zoom) / 2, oy = (photo.height - kHeight / zoom) / 2;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < half - 8; ++x) {
            const double fx = std::clamp(ox + (x + 0.5) / zoom - 0.5, 0.0, photo.width - 1.0);
            const double fy = std::clamp(oy + (y + 0.5) / zoom - 0.5, 0.0, photo.height - 1.0);
            const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
            const int x1 = std::min(x0 + 1, photo.width - 1), y1 = std::min(y0 + 1, photo.height - 1);
            const float ax = static_cast<float>(fx - x0), ay = static_cast<float>(fy - y0);
            for (int c = 0; c < 3; ++c) {
                const int pc = photo.channels == 3 ? c : 0;
                const float top = photo.at(x0, y0, pc) + ax * (photo.at(x1, y0, pc) - photo.at(x0, y0, pc));
                const float bottom = photo.at(x0, y1, pc) + ax * (photo.at(x1, y1, pc) - photo.at(x0, y1, pc));
                page.image.at(x, y, c) = top + ay * (bottom - top);
            }
        }
    }
    *picture = Block{8, 8, half - 16, kHeight - 8};

    page.solidScale = kMaskScale;
    page.solid = Image(kWidth * kMaskScale, kHeight * kMaskScale, 1);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, fontFile.c_str(), 0, &face) != 0) {
        if (library != nullptr) FT_Done_FreeType(library);
        *error = "cannot read the font " + fontFile;
        // The empty image signals the failure. *picture is already set here but *text is not, so
        // callers must test the page before using the blocks.
        return {};
    }
    const char* lines[] = {
        "Halftone screens print tone as dots; a scanner sees them as moire and the filter",
        "removes the screen where it finds one, while type and rules keep their edges sharp",
    };
    const int left = (half + 8) * kMaskScale, right = (kWidth - 8) * kMaskScale;
    double baseline = 14.0 * kMaskScale;
    const double maskPpi = kPagePpi * kMaskScale;
    for (int points = 6; points <= 12; ++points) {
        // 6 points become 100 mask pixels, 7 become 117 and 12 become 200.
        const int pixels = static_cast<int>(std::lround(points / 72.0 * maskPpi));
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
        baseline += 1.2 * pixels;
        int pen = left;
        for (const char* p = lines[(points + variant) % 2]; *p != 0 && pen < right; ++p) {
            if (FT_Load_Char(face, static_cast<unsigned char>(*p), FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot glyph = face->glyph;
            const FT_Bitmap& bitmap = glyph->bitmap;
            for (unsigned r = 0; r < bitmap.rows; ++r) {
                for (unsigned q = 0; q < bitmap.width; ++q) {
                    const int x = pen + glyph->bitmap_left + static_cast<int>(q);
                    // bitmap_top counts upwards from the baseline while rows count downwards,
                    // hence the subtraction: baseline 176 and top 70 put the first row at 106.
                    const int y = static_cast<int>(baseline) - glyph->bitmap_top + static_cast<int>(r);
                    if (x < left || x >= right || y < 0 || y >= page.solid.height) continue;
                    const float v = bitmap.buffer[r * bitmap.pitch + q] / 255.0f;
                    // Boxes of adjacent glyphs can overlap; taking the maximum stops one glyph's
                    // blank margin from erasing its neighbour's ink.
                    page.solid.at(x, y, 0) = std::max(page.solid.at(x, y, 0), v);
                }
            }
            pen += static_cast<int>(glyph->advance.x >> 6);
        }
        // A rule under every other size: 0.25 and 0.5 points by turns.
        if (points % 2 == 1) {
            const double weight = (points % 4 == 1 ? 0.25 : 0.5) / 72.0 * maskPpi;
            const int top = static_cast<int>(baseline + 0.35 * pixels);
            // Rows are not checked against the mask's height. The seven sizes and three rules end
            // near row 1474 of 2048; larger or additional sizes must still fit.
            for (int y = top; y < top + std::max(1, static_cast<int>(std::lround(weight))); ++y) {
                for (int x = left; x < right; ++x) page.solid.at(x, y, 0) = 1.0f;
            }
            baseline += 0.35 * pixels;
        }
    }
    // The face goes first, because closing the library also destroys the faces it still owns.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    *text = Block{half + 8, 8, kWidth - 8, std::min(kHeight - 8, static_cast<int>(baseline / kMaskScale) + 8)};
    return page;
}

}  // namespace quality
