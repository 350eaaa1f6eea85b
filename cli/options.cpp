/*
 * Turns the text of command-line flags into checked numbers, enum values and libtiff codes. Each
 * parser takes one value, keeps no state between calls, and either delivers a result or ends in
 * FailUsage with the text as the user typed it. The code after those calls relies on FailUsage not
 * returning. Whole numbers go through ParseCount, which checks the range before the result is
 * narrowed to 16 bits, and fractions go through Decimal.
 */
#include "cli/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <tiffio.h>

#include "cli/failure.h"

namespace cli {

uint32_t ParseCount(const std::string& flag, const std::string& text, uint32_t low, uint32_t high) {
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise refuse
    // a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // strtoull alone would skip leading spaces and take a sign, turning "-1" into a huge value;
    // only bare digits pass here.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || errno != 0 || *end != '\0' || value < low || value > high)
        FailUsage(flag + " wants a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                  ", not \"" + text + "\"");
    return uint32_t(value);
}

uint16_t ParseResolution(const std::string& flag, const std::string& text) {
    return uint16_t(ParseCount(flag, text, 1, 65535));
}

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The text must be longer than the suffix, so "/cm" or "mm" alone does not match and callers
    // never cut down to an empty number.
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A plain positive decimal number (no sign, exponent or hex), else nullopt.
std::optional<double> Decimal(const std::string& text) {
    // Letting through only digits and dots also keeps out "inf" and "nan", which strtod accepts.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // "1.2.3" stops at its second dot and "." converts nothing, so both leave `end` before the
    // terminator.
    if (*end != '\0' || !std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

}  // namespace

uint16_t ParseScreen(const std::string& flag, const std::string& text) {
    const std::string body = Lower(text);
    if (EndsWith(body, "/cm")) {
        // Lines per centimetre, as European gauges give them: 2.54 times as many per inch, rounded.
        const std::optional<double> perCm = Decimal(body.substr(0, body.size() - 3));
        // "60/cm" gives 152.4, so 152; "0.1/cm" gives 0.254, which rounds to 0 and is refused
        // below.
        const double perInch = perCm ? std::round(*perCm * 2.54) : 0;
        if (!perCm || perInch < 1 || perInch > 65535)
            FailUsage(flag + " wants lines per centimetre from 0.2 to 25800 before /cm, not \"" + text + "\"");
        return uint16_t(perInch);
    }
    const std::string perInch = EndsWith(body, "/in") ? body.substr(0, body.size() - 3) : body;
    // Catches values such as "150.5" first, so that the message can name both forms; ParseCount is
    // then left with the range.
    if (perInch.empty() || perInch.find_first_not_of("0123456789") != std::string::npos)
        FailUsage(flag + " wants lines per inch (150) or per centimetre (60/cm), not \"" + text + "\"");
    return uint16_t(ParseCount(flag, perInch, 1, 65535));
}

PrefilterChoice ParsePrefilter(const std::string& text) {
    if (text == "auto") return PrefilterChoice::Auto;
    if (text == "on") return PrefilterChoice::On;
    if (text == "off") return PrefilterChoice::Off;
    FailUsage("--prefilter is auto, on or off, not \"" + text + "\"");
}

uint16_t ParseMethod(const std::string& text) {
    if (text != "1" && text != "2") FailUsage("--method is 1 or 2, not \"" + text + "\"");
    // The check above leaves exactly one character, '1' or '2'.
    return uint16_t(text[0] - '0');
}

void ParseSize(const std::string& text, PlanOptions& plan) {
    struct Paper {
        const char* name;
        double width, height;
        SizeUnit unit;
    };
    static const Paper kPapers[] = {{"a4", 210, 297, SizeUnit::Millimetres},
                                    {"a3", 297, 420, SizeUnit::Millimetres},
                                    {"letter", 8.5, 11, SizeUnit::Inches},
                                    {"legal", 8.5, 14, SizeUnit::Inches}};
    for (const Paper& paper : kPapers) {
        if (Lower(text) == paper.name) {
            plan.width = paper.width, plan.height = paper.height, plan.unit = paper.unit;
            return;
        }
    }
    const std::string wanted = "--size wants WIDTHxHEIGHT with an optional unit in, mm or px, or A4, A3, letter or legal, not \"" + text + "\"";
    std::string body = text;
    // Stands when no suffix matches, and for "px". "8.5x11in" becomes Inches with the body
    // "8.5x11", split into 8.5 and 11.
    plan.unit = SizeUnit::Pixels;
    if (EndsWith(body, "in")) plan.unit = SizeUnit::Inches;
    else if (EndsWith(body, "mm")) plan.unit = SizeUnit::Millimetres;
    if (EndsWith(body, "in") || EndsWith(body, "mm") || EndsWith(body, "px")) body.resize(body.size() - 2);
    const size_t cross = body.find('x');
    if (cross == std::string::npos) FailUsage(wanted);
    // A second 'x' lands in the height, where Decimal refuses it.
    const std::optional<double> width = Decimal(body.substr(0, cross)), height = Decimal(body.substr(cross + 1));
    if (!width || !height) FailUsage(wanted);
    plan.width = *width;
    plan.height = *height;
}

FileFormat ParseFormat(const std::string& text) {
    const std::string name = Lower(text);
    if (name == "tiff" || name == "tif") return FileFormat::Tiff;
    if (name == "png") return FileFormat::Png;
    if (name == "jpeg" || name == "jpg") return FileFormat::Jpeg;
    FailUsage("--format is tiff, png or jpeg, not \"" + text + "\"");
}

uint16_t ParseCompression(const std::string& text) {
    struct Codec {
        const char* name;
        uint16_t code;
    };
    static const Codec kCodecs[] = {
        {"none", COMPRESSION_NONE}, {"lzw", COMPRESSION_LZW}, {"deflate", COMPRESSION_ADOBE_DEFLATE}, {"zstd", COMPRESSION_ZSTD}};
    for (const Codec& codec : kCodecs) {
        if (Lower(text) != codec.name) continue;
        // The header defines a codec's constant even when the library was built without that
        // codec, so this asks the library itself.
        if (!TIFFIsCODECConfigured(codec.code)) FailUsage("--compression " + text + " is not in this build of libtiff; use lzw or deflate");
        return codec.code;
    }
    FailUsage("--compression is none, lzw, deflate or zstd, not \"" + text + "\"");
}

}  // namespace cli
