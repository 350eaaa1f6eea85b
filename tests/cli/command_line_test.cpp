// The command line as a table: each row is a command, the exit status it
// must give, what it must say and the files it must leave. A "@name"
// argument is the file `name` in the row's own folder, which holds the scans
// that MakeInputs writes before the command runs; none of them may change.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/cli/run_command.h"
#include "tests/cli/test_formats.h"
#include "tests/cli/test_images.h"

namespace clitest {
namespace {

// Rows fill this by position, so a new field belongs at the end with a default, and a row that
// sets a later field must spell out the ones before it, as from_stdin gives "" for warns to reach
// input. The test reads the first character of warns, input and output to see whether they are
// set, so these must be "" and not null when unused.
struct CommandCase {
    // Becomes part of the googletest name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> args;
    // Selects the checks as well: 0 looks at both streams, any other status wants an empty
    // standard output, and 2 also wants the line that points to the help.
    int exit;
    // An empty string is found in any text, so "" checks nothing here. It is also not looked at
    // when a row sets output, since standard output is then an image.
    const char* says;     // part of standard error; for exit 0 of standard output
    // Paths relative to the folder, in the sorted order of the map that Tree returns, because the
    // two lists are compared element by element: "out/in.jpg" comes before "out/in.png".
    std::vector<std::string> made;  // files the command leaves besides the inputs
    const char* warns = "";         // for exit 0: part of standard error, which is empty otherwise
    // Written without the "@" that args use; the test turns it into a path itself.
    const char* input = "";         // a file of the folder as standard input
    // The file is written before the folder is listed, so the same name must stand in made, and
    // its extension decides which format the bytes must have.
    const char* output = "";        // the name under which standard output is kept
};

// A repeating ramp that differs per sample, so that neighbouring pixels and channels have
// different values. The same arguments give the same pixels on each run.
Image Scan(uint32_t width, uint32_t height, int samples, int bits, double dpi) {
    Image image = MakeImage(width, height, samples, bits, [&](uint32_t x, uint32_t y, int s) {
        // The ramp is computed in 8 bits and wraps at 256. For 16 bits it is multiplied by 257,
        // which maps 0 to 0 and 255 to 65535, so the full range is used. At x 10, y 4, sample 1 it
        // is 50 + 12 + 40 = 102, stored as 102 or as 102 * 257 = 26214.
        return uint16_t(((x * 5 + y * 3 + s * 40) & 255) * (bits == 16 ? 257 : 1));
    });
    image.dpi = dpi;
    return image;
}

// The scans of every row's folder.
void MakeInputs(const std::string& folder) {
    // in.tif, in.png and in.jpg share a stem on purpose: with -f png both in.tif and in.jpg would
    // become out/in.png, which is the clash many_as_format expects to be refused.
    WriteTiff(folder + "/in.tif", Scan(64, 48, 1, 8, 600));
    WriteTiff(folder + "/rgb16.tif", Scan(64, 48, 3, 16, 600));
    WritePng(folder + "/in.png", Scan(64, 48, 1, 8, 600));
    WriteJpeg(folder + "/in.jpg", Scan(64, 48, 3, 8, 600));
    // Refused for its resolution unless --scanner-dpi is given, so it also serves as the one
    // failing file among good ones in the many_ rows.
    WriteTiff(folder + "/dpi72.tif", Scan(64, 48, 1, 8, 72));
    // The size is chosen for plan_from_reduced: 240 x 160 pixels at 1200 dpi are 60 x 40 at 300
    // dpi. After the reduction to 600 dpi there are 600 / 300 = 2 scan pixels per output pixel,
    // and a 150 lpi screen has a period of 600 / 150 = 4 pixels.
    WriteTiff(folder + "/hi.tif", Scan(240, 160, 3, 8, 1200));
    WritePng(folder + "/dpi96.png", Scan(64, 48, 3, 8, 96));
    WritePng(folder + "/alpha.png", Scan(64, 48, 1, 8, 600), PngLayout{false, false, 0, true});
    WriteCmykTiff(folder + "/cmyk.tif", 64, 48);
    // Four samples per pixel are what make this a CMYK JPEG for the cmyk_jpeg row.
    WriteJpeg(folder + "/cmyk.jpg", Scan(64, 48, 4, 8, 600));
    // A JPEG cut in half, and a TIFF of 600 dpi across and 300 down.
    WriteJpeg(folder + "/cut.jpg", Scan(64, 48, 3, 8, 600));
    std::vector<uint8_t> jpeg = FileBytes(folder + "/cut.jpg");
    // Keeping the front half leaves the JPEG signature in place, so the file is still recognised
    // and the failure comes from the missing data, not from an unknown format.
    jpeg.resize(jpeg.size() / 2);
    WriteBytes(folder + "/cut.jpg", jpeg);
    WriteTiff(folder + "/uneven.tif", Scan(64, 48, 1, 8, 600));
    // Opened for update, so the finished file keeps its pixels and its 600 dpi across while the
    // vertical resolution alone is replaced.
    TIFF* uneven = TIFFOpen((folder + "/uneven.tif").c_str(), "r+");
    TIFFSetField(uneven, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFRewriteDirectory(uneven);
    TIFFClose(uneven);
    // Three pages, the second of another size and resolution; in bad-page.tif the second says 72 dpi.
    WriteTiffPages(folder + "/pages.tif", {Scan(64, 48, 1, 8, 600), Scan(40, 30, 1, 8, 300), Scan(64, 48, 1, 8, 600)});
    // Pages 1 and 3 are good, so the bad_page rows show that one bad page fails the whole file.
    // With a pattern as output not even bp-1.png may be left behind.
    WriteTiffPages(folder + "/bad-page.tif", {Scan(64, 48, 1, 8, 600), Scan(40, 30, 1, 8, 72), Scan(64, 48, 1, 8, 600)});
    // Starts with no image signature; it is fed to standard input, where there is no file name to
    // judge by.
    WriteBytes(folder + "/notes.txt", {'h', 'i', '\n'});
    // Tree counts regular files and not folders, so this one does not show up in a row's list
    // until something is written into it.
    std::filesystem::create_directory(folder + "/out");
    std::filesystem::create_directory(folder + "/kept");
    // These bytes are part of the inputs that must not change, so the keep_existing rows fail if
    // the command overwrites the file. In keep_existing in.tif is skipped for it, while in.png has
    // no counterpart here and is written.
    WriteBytes(folder + "/kept/in.tif", {'o', 'l', 'd'});
}

// Every file under `folder`, by its path from there, with its bytes.
std::map<std::string, std::vector<uint8_t>> Tree(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    // The iterator visits files in no defined order; the map sorts them by path, which makes the
    // result comparable with a list written by hand. Files in subfolders get names such as
    // "kept/in.tif".
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[std::filesystem::relative(entry.path(), folder).string()] = FileBytes(entry.path().string());
    return files;
}

// Begins with the newline that ends the message, so comparing everything from the first newline on
// also proves that the message is a single line.
const char kUsageTail[] = "\ntry 'descreen --help'\n";

// Some rows hold more than one condition. typo_before_missing also lacks --dpi, yet the typo must
// be what is reported. help_wins_over_bad_flags has a bad number and an unknown flag before -h and
// still exits with 0. screen_per_cm asks for 60 x 2.54 = 152.4 lines per inch. In double_dash
// "-in.tif" has no "@", so it reaches the command as it stands and must fail as a missing file
// with status 1, not as a bad flag with status 2.
const CommandCase kCases[] = {
    // Help and version go to standard output.
    {"help", {"--help"}, 0, "usage: descreen INPUT OUTPUT --screen LPI --dpi DPI", {}},
    {"help_short", {"-h"}, 0, "usage: descreen INPUT OUTPUT --screen LPI --dpi DPI", {}},
    {"help_wins_over_bad_flags", {"@in.tif", "--dpi", "high", "--fast", "-h"}, 0, "usage: descreen INPUT OUTPUT", {}},
    {"help_of_plan", {"plan", "-h"}, 0, "usage: descreen plan --scanner-dpi DPI", {}},
    {"host_flags_apart", {"--help"}, 0, "\nFor developers of scanning hosts:\n  --band-lines N", {}},
    {"version", {"--version"}, 0, "descreen " DESCREEN_VERSION "\nfilter library: libhtonejob.so", {}},
    {"version_short", {"-V"}, 0, "descreen " DESCREEN_VERSION "\n", {}},
    // Short forms, attached values and --flag=value all work.
    {"short_flags", {"@in.tif", "@out.tif", "-s", "150", "-d", "150", "-m", "1", "-q"}, 0, "", {"out.tif"}},
    {"attached_values", {"@in.tif", "@out.tif", "-qs150", "-d150"}, 0, "", {"out.tif"}},
    {"equals_values", {"@in.tif", "@out.tif", "--screen=150", "--dpi=150"}, 0, "", {"out.tif"}},
    {"screen_per_cm", {"@in.tif", "@out.tif", "--screen", "60/cm", "--dpi", "150"}, 0, "", {"out.tif"}},
    {"last_value_wins", {"@in.tif", "@out.tif", "-s", "150", "-d", "75", "-d", "150"}, 0, "", {"out.tif"}},
    // -- ends the options: what follows is a file, even when it looks like a flag.
    {"double_dash", {"-s", "150", "-d", "150", "--", "-in.tif", "@out.tif"}, 1, "descreen: -in.tif: No such file", {}},
    // A typo gets a suggestion; a prefix is no abbreviation.
    {"typo", {"@in.tif", "@out.tif", "--scren", "150", "--dpi", "150"}, 2, "unknown option --scren; did you mean --screen?", {}},
    {"swapped_letters", {"@in.tif", "@out.tif", "--screen", "150", "--dip", "150"}, 2, "did you mean --dpi?", {}},
    {"prefix", {"@in.tif", "@out.tif", "--scr", "150", "--dpi", "150"}, 2, "unknown option --scr", {}},
    {"far_from_any", {"@in.tif", "@out.tif", "-s", "150", "-d", "150", "--colourise"}, 2, "unknown option --colourise\n", {}},
    {"typo_before_missing", {"@in.tif", "@out.tif", "--scren", "150"}, 2, "did you mean --screen?", {}},
    {"command_typo", {"plna", "--size", "A4"}, 2, "unknown command plna; did you mean plan?", {}},
    {"plan_flag_typo", {"plan", "--sise", "A4"}, 2, "did you mean --size?", {}},
    {"main_flag_in_plan", {"plan", "--quiet"}, 2, "unknown option --quiet", {}},
    {"bad_screen_unit", {"@in.tif", "@out.tif", "--screen", "60/mm", "--dpi", "150"}, 2, "60/cm", {}},
    {"bad_paper", {"plan", "--scanner-dpi", "600", "-s", "150", "-d", "150", "--size", "A5"}, 2, "A4, A3, letter or legal", {}},

    // The output's format follows its name; an unknown or contradicted one is a usage error.
    {"tiff_to_png", {"@in.tif", "@out.png", "-s", "150", "-d", "150"}, 0, "", {"out.png"}},
    {"tiff_to_jpeg", {"@in.tif", "@out.JPG", "-s", "150", "-d", "150"}, 0, "", {"out.JPG"}},
    {"png_to_jpeg", {"@in.png", "@out.jpeg", "-s", "150", "-d", "150"}, 0, "", {"out.jpeg"}},
    {"jpeg_to_tiff", {"@in.jpg", "@out.tiff", "-s", "150", "-d", "150"}, 0, "", {"out.tiff"}},
    {"jpeg_to_png", {"@in.jpg", "@out.png", "-s", "150", "-d", "150"}, 0, "", {"out.png"}},
    {"unknown_extension", {"@in.tif", "@out.bmp", "-s", "150", "-d", "150"}, 2, "names no image format", {}},
    {"no_extension", {"@in.tif", "@result", "-s", "150", "-d", "150"}, 2, "end it in .tif, .tiff, .png, .jpg or .jpeg", {}},
    {"format_contradicts_name", {"@in.tif", "@out.jpg", "-s", "150", "-d", "150", "--format", "png"}, 2, "does not match", {}},
    {"format_agrees", {"@in.tif", "@out.jpg", "-s", "150", "-d", "150", "-f", "jpeg"}, 0, "", {"out.jpg"}},
    {"unknown_format", {"@in.tif", "-", "-s", "150", "-d", "150", "--format", "gif"}, 2, "tiff, png or jpeg", {}},
    {"compression", {"@in.tif", "@out.tif", "-s", "150", "-d", "150", "--compression", "deflate"}, 0, "", {"out.tif"}},
    {"compression_none", {"@in.png", "@out.tif", "-s", "150", "-d", "150", "--compression", "none"}, 0, "", {"out.tif"}},
    {"compression_unknown", {"@in.tif", "@out.tif", "-s", "150", "-d", "150", "--compression", "jpeg"}, 2, "none, lzw, deflate or zstd", {}},
    {"compression_not_tiff", {"@in.tif", "@out.png", "-s", "150", "-d", "150", "--compression", "lzw"}, 2, "--compression is for TIFF", {}},
    {"quality", {"@in.tif", "@out.jpg", "-s", "150", "-d", "150", "--quality", "70"}, 0, "", {"out.jpg"}},
    {"quality_zero", {"@in.tif", "@out.jpg", "-s", "150", "-d", "150", "--quality", "0"}, 2, "--quality wants a whole number from 1 to 100", {}},
    {"quality_not_jpeg", {"@in.tif", "@out.tif", "-s", "150", "-d", "150", "--quality", "70"}, 2, "--quality is for JPEG", {}},
    {"sixteen_bits_to_jpeg", {"@rgb16.tif", "@out.jpg", "-s", "150", "-d", "150"}, 0, "", {"out.jpg"}, "rounded to 8"},

    // Every page of a multi-page TIFF; a page that fails fails the file.
    {"pages_to_tiff", {"@pages.tif", "@out.tif", "-s", "150", "-d", "150"}, 0, "", {"out.tif"}},
    {"pages_to_png", {"@pages.tif", "@out.png", "-s", "150", "-d", "150"}, 2, "has 3 pages and a PNG file holds one; put %d", {}},
    {"pages_to_pattern", {"@pages.tif", "@page-%d.png", "-s", "150", "-d", "150"}, 0, "", {"page-1.png", "page-2.png", "page-3.png"}},
    {"pages_to_padded", {"@pages.tif", "@p%03d.jpg", "-s", "150", "-d", "150"}, 0, "", {"p001.jpg", "p002.jpg", "p003.jpg"}},
    {"bad_page", {"@bad-page.tif", "@out.tif", "-s", "150", "-d", "150"}, 1, "bad-page.tif page 2: the file says 72 dpi", {}},
    {"bad_page_pattern", {"@bad-page.tif", "@bp-%d.png", "-s", "150", "-d", "150"}, 1, "page 2", {}},

    // - is standard input and output.
    {"from_stdin", {"-", "@out.png", "-s", "150", "-d", "150"}, 0, "", {"out.png"}, "", "in.tif"},
    {"to_stdout", {"@in.tif", "-", "-s", "150", "-d", "150"}, 0, "", {"stdout.tif"}, "", "", "stdout.tif"},
    {"to_stdout_as_png", {"@in.tif", "-", "-s", "150", "-d", "150", "--format", "png"}, 0, "", {"stdout.png"}, "", "", "stdout.png"},
    {"pipe_through", {"-", "-", "-s", "150", "-d", "150", "-f", "jpeg"}, 0, "", {"stdout.jpg"}, "", "in.png", "stdout.jpg"},
    {"stdin_not_an_image", {"-", "@out.png", "-s", "150", "-d", "150"}, 1, "standard input: not a TIFF, PNG or JPEG file", {}, "", "notes.txt"},
    {"stdout_pages_as_png", {"@pages.tif", "-", "-s", "150", "-d", "150", "-f", "png"}, 2, "has 3 pages", {}},

    // Many files: one failure is reported, the rest are done, the exit status is 1.
    {"many_into_folder", {"@in.tif", "@in.png", "@in.jpg", "-o", "@out", "-s", "150", "-d", "150"}, 0, "", {"out/in.jpg", "out/in.png", "out/in.tif"}, "3 of 3 files done, 0 failed"},
    {"many_with_a_failure", {"@in.tif", "@dpi72.tif", "@in.png", "-o", "@out", "-s", "150", "-d", "150"}, 1, "2 of 3 files done, 1 failed", {"out/in.png", "out/in.tif"}},
    {"many_at_once", {"@in.tif", "@dpi72.tif", "@in.png", "@in.jpg", "-j", "3", "-o", "@out", "-s", "150", "-d", "150"}, 1, "dpi72.tif: the file says 72 dpi", {"out/in.jpg", "out/in.png", "out/in.tif"}},
    {"many_as_format", {"@in.tif", "@in.jpg", "-o", "@out", "-f", "png", "-s", "150", "-d", "150"}, 2, "would both be written to", {}},
    {"many_with_suffix", {"@in.tif", "@in.png", "--suffix", "-150", "-s", "150", "-d", "150"}, 0, "", {"in-150.png", "in-150.tif"}, "2 of 2 files done"},
    {"suffix_with_extension", {"@in.tif", "--suffix", "-web.jpg", "-s", "150", "-d", "150"}, 0, "", {"in-web.jpg"}, "1 of 1 files done"},
    {"keep_existing", {"@in.tif", "@in.png", "-o", "@kept", "--keep-existing", "-s", "150", "-d", "150"}, 0, "", {"kept/in.png"}, "1 skipped"},
    {"keep_existing_one", {"@in.tif", "@kept/in.tif", "--keep-existing", "-s", "150", "-d", "150"}, 0, "", {}, "already there"},
    {"many_without_folder", {"@in.tif", "@in.png", "@out.tif", "-s", "150", "-d", "150"}, 2, "for many files give -o DIR or --suffix", {}},
    {"many_from_stdin", {"-", "@in.png", "-o", "@out", "-s", "150", "-d", "150"}, 2, "standard input (-) is for one INPUT", {}},
    {"missing_folder", {"@in.tif", "-o", "@nowhere", "-s", "150", "-d", "150"}, 1, "-o", {}},
    {"jobs_zero", {"@in.tif", "-o", "@out", "-j", "0", "-s", "150", "-d", "150"}, 2, "--jobs wants a whole number from 1", {}},

    // What the user is told.
    {"screen_resolution_72", {"@dpi72.tif", "@out.tif", "-s", "150", "-d", "150"}, 1, "says 72 dpi, a screen resolution rather than a scanner's; give the scanner's with --scanner-dpi", {}},
    {"screen_resolution_96", {"@dpi96.png", "@out.png", "-s", "150", "-d", "150"}, 1, "96 dpi", {}},
    {"screen_resolution_overridden", {"@dpi72.tif", "@out.tif", "-s", "150", "-d", "150", "--scanner-dpi", "600"}, 0, "", {"out.tif"}},
    {"cmyk", {"@cmyk.tif", "@out.tif", "-s", "150", "-d", "150"}, 1, "CMYK (separated) images are not supported; convert the scan to RGB or gray", {}},
    {"cmyk_jpeg", {"@cmyk.jpg", "@out.jpg", "-s", "150", "-d", "150"}, 1, "CMYK JPEG images are not supported; convert the scan to RGB or gray", {}},
    {"truncated_jpeg", {"@cut.jpg", "@out.jpg", "-s", "150", "-d", "150"}, 1, "cut.jpg: unreadable or truncated image data", {}},
    {"uneven_resolution", {"@uneven.tif", "@out.tif", "-s", "150", "-d", "150"}, 1, "different resolutions across and down (600 and 300 dpi)", {}},
    {"uneven_resolution_given", {"@uneven.tif", "@out.tif", "-s", "150", "-d", "150", "--scanner-dpi", "600"}, 0, "", {"out.tif"}},
    {"coarse_ruling", {"@in.tif", "@out.tif", "-s", "30", "-d", "150"}, 0, "", {"out.tif"}, "outside the 50 to 300"},
    {"fine_ruling", {"@in.tif", "@out.tif", "-s", "400", "-d", "150"}, 0, "", {"out.tif"}, "outside the 50 to 300"},
    {"low_output", {"@in.tif", "@out.tif", "-s", "150", "-d", "40"}, 0, "", {"out.tif"}, "very coarse"},
    {"alpha_dropped", {"@alpha.png", "@out.png", "-s", "150", "-d", "150"}, 0, "", {"out.png"}, "the alpha channel is dropped"},
    {"plan_from_reduced", {"plan", "--from", "@hi.tif", "-s", "150", "-d", "300"}, 0, "output size:     60 x 40 pixels at 300 dpi\nscale:           2.0000 scan pixels per output pixel\nscreen period:   4 scan pixels\nsource band:     42 lines\noutput band:     17 lines\nthe scan:        reduced first, from 1200 to 600 dpi\n", {}},
    {"plan_from_as_it_is", {"plan", "--from", "@in.tif", "-s", "150", "-d", "150"}, 0, "the scan:        used as it is, at 600 dpi\n", {}},
    {"plan_from_overridden", {"plan", "--from", "@dpi72.tif", "--scanner-dpi", "1200", "-s", "150", "-d", "300"}, 0, "reduced first, from 1200 to 600 dpi", {}},
    {"plan_from_72", {"plan", "--from", "@dpi72.tif", "-s", "150", "-d", "300"}, 1, "--scanner-dpi", {}},
    {"plan_from_and_size", {"plan", "--from", "@in.tif", "--size", "A4", "-s", "150", "-d", "300"}, 2, "give one", {}},
    {"refused_says_what_works", {"plan", "--scanner-dpi", "1200", "-s", "5", "-d", "300", "--size", "A4"}, 1, "at 1200 dpi, rulings from 10 lpi up can be descreened at 300 dpi", {}},
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommandCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

// CommandTest is already a googletest fixture and provides the folder, so the parameter comes in
// through WithParamInterface; TestWithParam would add a second Test base.
class CommandTableTest : public CommandTest, public ::testing::WithParamInterface<CommandCase> {};

// Takes a snapshot of the folder, runs the command, checks status and streams, then compares the
// folder with the snapshot: a path that was not there before is an output, one that was must have
// the same bytes.
TEST_P(CommandTableTest, ExitsSaysAndWrites) {
    const CommandCase& c = GetParam();
    MakeInputs(folder_);
    // Has to stand between MakeInputs and the run. Taken earlier, the scans themselves would count
    // as made files; taken later, the outputs would count as inputs.
    const auto inputs = Tree(folder_);
    std::vector<std::string> args;
    // rfind with position 0 tests for a leading "@" and looks no further. "@out.tif" becomes the
    // full path of out.tif in the folder, while "-", "--dpi" and "150" go through unchanged.
    for (const std::string& arg : c.args) args.push_back(arg.rfind('@', 0) == 0 ? Path(arg.substr(1)) : arg);

    const RunResult run = Descreen(args, *c.input ? Path(c.input) : "");
    EXPECT_EQ(run.exitCode, c.exit) << run.err;
    if (c.exit == 0) {
        if (*c.warns) {
            EXPECT_NE(run.err.find(c.warns), std::string::npos) << run.err;
        } else {
            // A row without warns demands silence, so a new warning in the command fails each
            // successful row that triggers it until the row names it.
            EXPECT_EQ(run.err, "");
        }
        // With output set, standard output holds image bytes, which are checked further down as a
        // file and not searched for text.
        if (!*c.output) {
            EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        }
    } else {
        // Holds for "-" as output too: a job that fails must not have sent part of an image.
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // A usage error is one line and where to find the help; a failed job is one line.
        if (c.exit == 2) {
            // Without a newline find gives npos, and substr would throw for it. Limited to the
            // size, it yields an empty rest, and the comparison below fails with a readable
            // message.
            const size_t end = std::min(run.err.find('\n'), run.err.size());
            // The first argument picks the help that is named. "plna" is not "plan", so
            // command_typo expects the general line. A row with status 2 needs at least one
            // argument for this lookup.
            EXPECT_EQ(run.err.substr(end), args[0] == "plan" ? "\ntry 'descreen plan --help'\n" : kUsageTail);
        } else if (std::find(c.args.begin(), c.args.end(), "@out") == c.args.end()) {
            // Rows that write into @out are exempt, as they may print a line per failed file and a
            // summary. The search is in c.args, where names still have their "@"; missing_folder
            // uses @nowhere and so must keep to one line.
            EXPECT_EQ(run.ErrorLines(), 1) << run.err;
        }
    }
    // Must come before the folder is listed again, so that piped output goes through the same
    // checks as a written file.
    if (*c.output) WriteBytes(Path(c.output), std::vector<uint8_t>(run.out.begin(), run.out.end()));

    std::vector<std::string> made;
    for (const auto& [file, bytes] : Tree(folder_)) {
        const auto input = inputs.find(file);
        // The map is walked in path order, so made comes out sorted, as the rows list it.
        if (input == inputs.end()) made.push_back(file);
        else EXPECT_EQ(bytes, input->second) << file << " changed";
    }
    // The whole lists must agree, so a leftover temporary file fails the row just as a missing
    // output does.
    EXPECT_EQ(made, c.made);
    // Each output holds the format its name says.
    for (const std::string& file : made) {
        // "out/in.jpg" gives "jpg". The dot is searched from the end, so one earlier in the path
        // does no harm.
        std::string extension = file.substr(file.find_last_of('.') + 1);
        // out.JPG must count as JPEG. The parameter is unsigned char because std::tolower is
        // undefined for negative values other than EOF.
        std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
        // Whatever is not PNG or JPEG by name is expected to be TIFF, which covers both .tif and
        // .tiff. A further output format needs its own case here.
        const std::string want = extension == "png" ? "png" : extension == "jpg" || extension == "jpeg" ? "jpeg" : "tiff";
        EXPECT_EQ(Sniff(Path(file)), want) << file;
    }
}

// The row's name replaces the index in the test name, so one row can be run alone with a filter
// such as Lines/CommandTableTest.ExitsSaysAndWrites/help.
INSTANTIATE_TEST_SUITE_P(Lines, CommandTableTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Spellings that must mean exactly the same job.
struct SameCase {
    const char* name;
    // Each list gives either --screen or --size with its value; the test supplies the other one,
    // so both must concern the same option.
    std::vector<std::string> one, other;
};

// 60 lines per cm are 152.4 per inch, and the plan must be the one for 152. The paper names are
// written in differing case because case must not matter.
const SameCase kSame[] = {
    {"per_cm", {"--screen", "60/cm"}, {"--screen", "152"}},
    {"per_inch_unit", {"--screen", "150/in"}, {"--screen", "150"}},
    {"a4", {"--size", "A4"}, {"--size", "210x297mm"}},
    {"a3", {"--size", "a3"}, {"--size", "297x420mm"}},
    {"letter", {"--size", "letter"}, {"--size", "8.5x11in"}},
    {"legal", {"--size", "Legal"}, {"--size", "8.5x14in"}},
};

void PrintTo(const SameCase& c, std::ostream* out) { *out << c.name; }

// Needs no folder: these plans are made from numbers alone and read no scan.
class SamePlanTest : public ::testing::TestWithParam<SameCase> {};

TEST_P(SamePlanTest, PrintsTheSamePlan) {
    auto plan = [](const std::vector<std::string>& given) {
        std::vector<std::string> args = {"plan", "--scanner-dpi", "1200", "--dpi", "300"};
        // Decides which option is still missing for a complete plan. A row about --screen gets a
        // fixed 4x5in sheet, a row about --size gets a fixed 60 lpi screen, so the two runs differ
        // in the spelling under test and nothing else.
        const bool screen = std::find(given.begin(), given.end(), "--screen") != given.end();
        if (!screen) args.insert(args.end(), {"--screen", "60"});
        else args.insert(args.end(), {"--size", "4x5in"});
        args.insert(args.end(), given.begin(), given.end());
        return Descreen(args);
    };
    const RunResult one = plan(GetParam().one), other = plan(GetParam().other);
    // ASSERT and not EXPECT, since two failed runs could both print nothing and would then compare
    // as equal.
    ASSERT_EQ(one.exitCode, 0) << one.err;
    ASSERT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(one.out, other.out);
}

INSTANTIATE_TEST_SUITE_P(Spellings, SamePlanTest, ::testing::ValuesIn(kSame),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clitest
