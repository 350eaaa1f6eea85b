// The scanner library is loaded by name when a scan needs it: one that is
// missing, or one without the calls, is a one-line failure that says what
// is wanted, never a crash; the real one serves every call.
#include "cli/sane/library.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/failure.h"

namespace {

TEST(ScannerLibraryTest, AMissingOrWrongLibraryIsOneLineOfFailure) {
    struct Case {
        const char* name;
        const char* says;
    };
    for (const Case& c : {Case{"libsane-not-there.so.1", "the Debian package libsane1"},
                          Case{"libz.so.1", "has no sane_init"}}) {
        SCOPED_TRACE(c.name);
        try {
            cli::sane::LoadScannerLibrary(c.name);
            ADD_FAILURE() << "loaded";
        } catch (const cli::Failure& failure) {
            const std::string message = failure.what();
            EXPECT_EQ(failure.status(), cli::kExitFailed);
            EXPECT_NE(message.find(c.name), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
    const cli::sane::Library& sane = cli::sane::Sane();
    EXPECT_NE(sane.init, nullptr);
    EXPECT_STREQ(sane.strstatus(SANE_STATUS_GOOD), "Success");
}

}  // namespace
