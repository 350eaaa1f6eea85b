/*
 * Carries text chunks between libpng's records and RasterInfo in both directions. One keyword
 * table drives reading and writing, so a keyword added there is handled both ways. Keywords
 * outside the table travel as plain pairs in meta.pngText, while Software is dropped on reading
 * and set afresh from raster.software on writing.
 */
#include "cli/png_metadata.h"

#include <vector>

namespace cli {
namespace {

struct Keyword {
    const char* key;
    // A pointer to member, so the same entry can assign the field on reading and fetch it on
    // writing.
    std::string Metadata::*field;
};

const Keyword kKeywords[] = {{"Author", &Metadata::artist},
                             {"Copyright", &Metadata::copyright},
                             {"Description", &Metadata::description},
                             {"Creation Time", &Metadata::dateTime}};

constexpr char kXmpKey[] = "XML:com.adobe.xmp";

}  // namespace

void ReadPngMetadata(png_structp png, png_infop info, RasterInfo& raster) {
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        const std::string key = texts[i].key;
        // libpng keeps the length of an iTXt text in itxt_length and that of tEXt and zTXt in
        // text_length; the iTXt compression codes are the higher ones.
        const size_t bytes = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE ? texts[i].itxt_length : texts[i].text_length;
        const std::string value(texts[i].text, bytes);
        if (key == kXmpKey) {
            raster.meta.xmp.assign(value.begin(), value.end());
            continue;
        }
        if (key == "Software") continue;  // the output says what made it
        bool known = false;
        for (const Keyword& keyword : kKeywords) {
            // When a keyword occurs twice, the later chunk overwrites the earlier one.
            if (key == keyword.key) raster.meta.*keyword.field = value, known = true;
        }
        if (!known) raster.meta.pngText.emplace_back(key, value);
    }
}

void SetPngText(png_structp png, png_infop info, const RasterInfo& raster) {
    const Metadata& meta = raster.meta;
    std::vector<std::pair<std::string, std::string>> texts;
    for (const Keyword& keyword : kKeywords) {
        if (!(meta.*keyword.field).empty()) texts.emplace_back(keyword.key, meta.*keyword.field);
    }
    // The space goes in only when both parts exist: "A" and "B" give "A B", "A" alone stays "A".
    const std::string source = meta.make + (meta.make.empty() || meta.model.empty() ? "" : " ") + meta.model;
    bool hasSource = false;
    for (const auto& text : meta.pngText) {
        texts.push_back(text);
        // A Source text carried over from the input wins over make and model, so the two never
        // both appear.
        hasSource = hasSource || text.first == "Source";
    }
    if (!source.empty() && !hasSource) texts.emplace_back("Source", source);
    texts.emplace_back("Software", raster.software);
    const std::string xmp(meta.xmp.begin(), meta.xmp.end());
    if (!xmp.empty()) texts.emplace_back(kXmpKey, xmp);

    // UTF-8 text of any length goes into iTXt chunks; libpng copies the records.
    std::vector<png_text> records(texts.size());
    // The records point into the strings of texts, so texts must not change from here until
    // png_set_text has returned.
    for (size_t i = 0; i < texts.size(); ++i) {
        records[i] = png_text{};
        // Compresses only longer texts: 1024 bytes stay plain, 1025 are deflated.
        records[i].compression = texts[i].second.size() > 1024 ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE;
        records[i].key = const_cast<png_charp>(texts[i].first.c_str());
        records[i].text = const_cast<png_charp>(texts[i].second.c_str());
        records[i].itxt_length = texts[i].second.size();
        records[i].lang = const_cast<png_charp>("");
        records[i].lang_key = const_cast<png_charp>("");
    }
    if (!records.empty()) png_set_text(png, info, records.data(), int(records.size()));
}

}  // namespace cli
