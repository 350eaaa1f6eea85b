#include "cli/tiff_metadata.h"

#include "cli/failure.h"
#include "cli/tiff_messages.h"

namespace cli {
namespace {

struct TextTag {
    ttag_t tag;
    std::string Metadata::*field;
};

const TextTag kTextTags[] = {
    {TIFFTAG_ARTIST, &Metadata::artist},          {TIFFTAG_COPYRIGHT, &Metadata::copyright},
    {TIFFTAG_DATETIME, &Metadata::dateTime},      {TIFFTAG_IMAGEDESCRIPTION, &Metadata::description},
    {TIFFTAG_MAKE, &Metadata::make},              {TIFFTAG_MODEL, &Metadata::model},
};

}  // namespace

void ReadTiffMetadata(TIFF* tiff, RasterInfo& info) {
    for (const TextTag& text : kTextTags) {
        const char* value = nullptr;
        if (TIFFGetField(tiff, text.tag, &value) && value != nullptr) info.meta.*text.field = value;
    }
    uint32_t xmpBytes = 0;
    const uint8_t* xmp = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &xmpBytes, &xmp) && xmp != nullptr) info.meta.xmp.assign(xmp, xmp + xmpBytes);
}

void WriteTiffMetadata(TIFF* tiff, const RasterInfo& info) {
    for (const TextTag& text : kTextTags) {
        const std::string& value = info.meta.*text.field;
        if (!value.empty()) TIFFSetField(tiff, text.tag, value.c_str());
    }
    if (!info.meta.xmp.empty()) TIFFSetField(tiff, TIFFTAG_XMLPACKET, uint32_t(info.meta.xmp.size()), info.meta.xmp.data());
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, info.software.c_str());
}

uint32_t CountTiffPages(const std::string& path) {
    ResetTiffMessages();
    TIFF* tiff = TIFFOpen(path.c_str(), "rm");
    if (tiff == nullptr) Fail(path + ": not a readable TIFF file" + TiffErrorSuffix());
    const tdir_t pages = TIFFNumberOfDirectories(tiff);
    TIFFClose(tiff);
    return pages == 0 ? 1 : uint32_t(pages);
}

}  // namespace cli
