// Makes the demo's before/after picture, a PNG that any browser shows: the
// scan on the left and the descreened result on the right, side by side at
// the same size on the page (the result's pixels repeated to the scan's
// size), with a white gap between. Gray and 16-bit files are shown as 8-bit
// RGB. Both files are streamed row by row.
//
// descreen-before-after SCAN RESULT PICTURE.png
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/failure.h"
#include "cli/raster.h"

namespace {

using cli::RasterInfo;

constexpr uint32_t kGap = 16;  // white columns between the two halves

// One row of a raster as 8-bit RGB.
void ToRgb8(const RasterInfo& info, const std::vector<uint8_t>& row, std::vector<uint8_t>& rgb) {
    rgb.resize(size_t(info.width) * 3);
    for (uint32_t x = 0; x < info.width; ++x) {
        for (int c = 0; c < 3; ++c) {
            const size_t i = size_t(x) * info.samples + (info.samples == 3 ? c : 0);
            uint32_t value = row[i];
            if (info.bits == 16) {
                uint16_t word;
                std::memcpy(&word, &row[2 * i], 2);
                value = (uint32_t(word) * 255 + 32767) / 65535;  // rounded to the nearest 8-bit level
            }
            rgb[size_t(x) * 3 + c] = uint8_t(value);
        }
    }
}

void Make(const std::string& scanPath, const std::string& resultPath, const std::string& picturePath) {
    auto scan = cli::OpenRaster(scanPath);
    auto result = cli::OpenRaster(resultPath);
    const RasterInfo& before = scan->Info();
    const RasterInfo& after = result->Info();
    if (before.width == 0 || before.height == 0 || after.width == 0 || after.height == 0)
        cli::Fail("an empty image has no picture");

    RasterInfo picture;
    picture.format = cli::FileFormat::Png;
    picture.width = 2 * before.width + kGap;
    picture.height = before.height;
    picture.samples = 3;
    picture.bits = 8;
    picture.xDpi = before.xDpi;
    picture.yDpi = before.yDpi;
    auto writer = cli::CreateRaster(picturePath, picture);

    std::vector<uint8_t> scanRow(before.RowBytes()), resultRow(after.RowBytes()), scanRgb, resultRgb;
    std::vector<uint8_t> row(picture.RowBytes(), 255);
    uint32_t resultRead = 0;  // result rows read so far
    for (uint32_t y = 0; y < before.height; ++y) {
        scan->ReadRow(scanRow.data());
        ToRgb8(before, scanRow, scanRgb);
        // The result row that covers this scan row: rows are taken in order,
        // so each is read once.
        const uint32_t wanted = uint32_t(uint64_t(y) * after.height / before.height);
        while (resultRead <= wanted) {
            result->ReadRow(resultRow.data());
            ++resultRead;
        }
        ToRgb8(after, resultRow, resultRgb);
        std::copy(scanRgb.begin(), scanRgb.end(), row.begin());
        uint8_t* right = row.data() + (size_t(before.width) + kGap) * 3;
        for (uint32_t x = 0; x < before.width; ++x) {
            const size_t from = size_t(uint64_t(x) * after.width / before.width) * 3;
            for (int c = 0; c < 3; ++c) right[size_t(x) * 3 + c] = resultRgb[from + c];
        }
        writer->WriteRow(row.data());
    }
    writer->Finish();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: descreen-before-after SCAN RESULT PICTURE.png\n");
        return 2;
    }
    try {
        Make(argv[1], argv[2], argv[3]);
    } catch (const cli::Failure& failure) {
        std::fprintf(stderr, "descreen-before-after: %s\n", failure.what());
        return 1;
    }
    return 0;
}
