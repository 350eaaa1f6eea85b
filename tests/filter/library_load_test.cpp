// Loading the filter library: the blur component is found beside it, and the
// dynamic loader refuses the filter library when the component is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>

#include "filter/filter_state.h"
#include "filter/htone32.h"
#include "filter/library_load.h"

namespace fs = std::filesystem;

namespace {

// An empty folder of its own, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "filter-load-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct PathCase {
    const char* ownPath;
    const char* expected;  // null: refused
};

TEST(BlurLibraryPathTest, FolderEndsAtTheLastSeparator) {
    const std::string name = filter::kBlurLibraryName;
    const PathCase cases[] = {
        {"/opt/scan/libhtone32.so", "/opt/scan/"},
        {"/opt/scan.d/a.so", "/opt/scan.d/"},           // a dot in the folder, a short own name
        {"C:\\Scan\\Htone32.dll", "C:\\Scan\\"},        // Windows separators
        {"C:\\Scan/sub\\Filter-Long-Name.dll", "C:\\Scan/sub\\"},
        {"/libhtone32.so", "/"},
        {"libhtone32.so", nullptr},                     // no folder to look in
        {"", nullptr},
    };
    for (const PathCase& c : cases) {
        char buffer[filter::kMaxLibraryPath];
        const int ok = filter::BlurLibraryPath(c.ownPath, buffer, sizeof buffer);
        if (c.expected == nullptr) {
            EXPECT_EQ(ok, 0) << c.ownPath;
        } else {
            ASSERT_EQ(ok, 1) << c.ownPath;
            EXPECT_EQ(std::string(buffer), c.expected + name) << c.ownPath;
        }
    }
}

// "/ddd.../a.so", `length` characters long.
std::string PathOfLength(std::size_t length) {
    std::string path(length, 'd');
    path.front() = '/';
    std::memcpy(&path[length - 5], "/a.so", 5);
    return path;
}

TEST(BlurLibraryPathTest, LongPathsAreRefusedNotCut) {
    char buffer[1024];
    const std::size_t longest = filter::kMaxLibraryPath - 1;
    EXPECT_EQ(filter::BlurLibraryPath(PathOfLength(longest).c_str(), buffer, sizeof buffer), 1);
    EXPECT_EQ(filter::BlurLibraryPath(PathOfLength(longest + 1).c_str(), buffer, sizeof buffer), 0);
    EXPECT_EQ(filter::BlurLibraryPath(PathOfLength(longest + 300).c_str(), buffer, sizeof buffer), 0);
    // The folder fits but the component's name after it does not.
    EXPECT_EQ(filter::BlurLibraryPath("/ab/c.so", buffer, 4 + sizeof filter::kBlurLibraryName - 1), 0);
    EXPECT_EQ(filter::BlurLibraryPath("/ab/c.so", buffer, 4 + sizeof filter::kBlurLibraryName), 1);
}

TEST(FilterAttachTest, LoadsTheComponentBesideTheLibraryAndFindsItsEntry) {
    filter::FilterState& state = filter::filterState;
    const fs::path own = fs::path(BLUR_LIBRARY_FILE).parent_path() / "any-name-at-all.so";
    ASSERT_EQ(filter::FilterAttach(own.c_str()), 1);
    EXPECT_NE(state.blurLibrary, nullptr);
    EXPECT_NE(state.blurEntry, nullptr);
    filter::FilterDetach();
    EXPECT_EQ(state.blurLibrary, nullptr);
    EXPECT_EQ(state.blurEntry, nullptr);
}

TEST(FilterAttachTest, RefusesWhenTheComponentIsMissingOrThePathTooLong) {
    TempFolder empty;
    EXPECT_EQ(filter::FilterAttach((empty.path() / "libhtone32.so").c_str()), 0);
    EXPECT_EQ(filter::filterState.blurLibrary, nullptr);

    // A folder holding the component, reached by a path of 256 characters.
    TempFolder folder;
    fs::path deep = folder.path();
    while (deep.string().size() < filter::kMaxLibraryPath - 20) deep /= "nested";
    // The own path is this folder, a separator and "a.so": 255 characters.
    deep /= std::string(filter::kMaxLibraryPath - 1 - 5 - 1 - deep.string().size(), 'n');
    fs::create_directories(deep);
    fs::copy_file(BLUR_LIBRARY_FILE, deep / filter::kBlurLibraryName);
    const std::string fits = (deep / "a.so").string();
    ASSERT_EQ(fits.size(), filter::kMaxLibraryPath - 1);
    ASSERT_EQ(filter::FilterAttach(fits.c_str()), 1);
    filter::FilterDetach();
    EXPECT_EQ(filter::FilterAttach((deep / "ab.so").c_str()), 0) << "256 characters are refused";
    EXPECT_EQ(filter::filterState.blurLibrary, nullptr);
}

// Loads a library by path in a fresh process, so that nothing this test
// program has loaded before can stand in for a missing needed library. Exits
// with 0 when the library loaded and, when `planBlurJob`, its exports plan a
// blur-path job (which needs the component's entry, found by the library's
// load routine); writes the loader's error to standard error otherwise.
[[noreturn]] void LoadInFreshProcess(const fs::path& library, bool planBlurJob) {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "load failed: %s\n", dlerror());
        std::_Exit(1);
    }
    if (!planBlurJob) std::_Exit(0);
    for (const char* name : {"HTONE_Parameter", "HTONE_Negotiate", "HTONE_Start", "HTONE_Continue", "HTONE_Finish"}) {
        if (dlsym(handle, name) == nullptr) {
            std::fprintf(stderr, "missing: %s\n", name);
            std::_Exit(2);
        }
    }
    using ParameterFn = int32_t (*)(const ScanRequest*, ScanPlan*, BandRect*, BandRect*);
    using FinishFn = int16_t (*)(void);
    auto parameter = reinterpret_cast<ParameterFn>(dlsym(handle, "HTONE_Parameter"));
    auto finish = reinterpret_cast<FinishFn>(dlsym(handle, "HTONE_Finish"));
    const ScanRequest request{600, 85, 150, 2, 11, 800, 1000};  // the blur path
    ScanPlan plan{};
    BandRect src{};
    BandRect dst{};
    if (parameter(&request, &plan, &src, &dst) != 1) {
        std::fprintf(stderr, "blur job refused\n");
        std::_Exit(3);
    }
    std::_Exit(finish() == 1 ? 0 : 4);
}

class LibraryLoadTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LibraryLoadTest, FilterLibraryLoadsOnlyBesideTheComponent) {
    TempFolder folder;
    const fs::path copy = folder.path() / fs::path(HTONE_LIBRARY_FILE).filename();
    fs::copy_file(HTONE_LIBRARY_FILE, copy);
    const std::string missing = std::string("load failed: .*") + filter::kBlurLibraryName;
    EXPECT_EXIT(LoadInFreshProcess(copy, false), ::testing::ExitedWithCode(1), missing);

    fs::copy_file(BLUR_LIBRARY_FILE, folder.path() / filter::kBlurLibraryName);
    EXPECT_EXIT(LoadInFreshProcess(copy, true), ::testing::ExitedWithCode(0), "");
}

// The filter library shows the five exports and nothing else.
TEST(LibraryExportsTest, ExactlyTheFiveExports) {
    const std::string command = std::string("nm -D --defined-only ") + HTONE_LIBRARY_FILE;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // "address type name": the name is the last field.
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        const std::size_t space = text.rfind(' ');
        const std::string type = space >= 2 ? text.substr(space - 1, 1) : "";
        EXPECT_EQ(type, "T") << text;
        names.insert(text.substr(space + 1));
    }
    ASSERT_EQ(pclose(pipe), 0) << command;
    const std::set<std::string> expected = {"HTONE_Continue", "HTONE_Finish", "HTONE_Negotiate", "HTONE_Parameter",
                                            "HTONE_Start"};
    EXPECT_EQ(names, expected);
}

}  // namespace
