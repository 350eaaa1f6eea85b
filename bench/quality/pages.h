// The benchmark's synthetic pages: line drawings and a page of type beside a
// photograph. The drawings' lines and the type are solid black, printed
// without a screen, as a printer prints them.
#pragma once

#include <string>

#include "simulate.h"

namespace quality {

// A rectangle in page pixels, right and bottom exclusive.
struct Block {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
};

// A line drawing of 768 x 512 pixels on paper white: strokes, hatching,
// circles and fine lines; `variant` 0 and 1 draw different ones.
Page MakeLineDrawing(int variant);

// Type in black at 6 to 12 points with thin rules between the sizes, on
// the right half of a 768 x 512 page, beside `photo` (its middle, scaled to
// fill the left half). The type's mask is drawn at four times the page's
// resolution from the font file. Empty page (and a reason in *error) when
// the font cannot be read.
Page MakeTypePage(const Image& photo, const std::string& fontFile, int variant, Block* text, Block* picture,
                  std::string* error);

}  // namespace quality
