// The real program started on settings files a user may well have: one
// value that does not fit costs only that value and is named on the home
// window; a FIFO at the file's name neither holds the start nor the
// instance lock.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "instance/instance.h"
#include "support/ocr.h"
#include "support/settings_env.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;

const std::string k_title = "Orvanta v" ORVANTA_VERSION " \u2014 screenshots";

// A JPEG quality of 300 beside the user's own folder and format: the start
// keeps the folder and the format, gives the quality its default, names it
// on the home window, and a capture lands where the user wants it.
TEST(SettingsFileE2E, ABadValueCostsOnlyItselfAndIsNamedOnTheHomeWindow) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    const fs::path shots = x.home() / "my shots";
    const fs::path file = x.config_home() / "Orvanta" / "settings.json";
    write_bytes(file, "{\"version\": 2, \"output_dir\": \"" + shots.string() +
                          "\", \"format\": \"Jpg\", \"jpeg_quality\": 300, \"open_viewer_after\": false, "
                          "\"copy_to_clipboard\": false}");
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
    const auto home = x.wait_window(k_title, 20.0);
    ASSERT_TRUE(home) << app.stderr_text();

    // The notice, "These settings could not be used and are back to their
    // defaults: jpeg_quality", as the reader may misread the underscore.
    const std::regex named(R"(jpeg.?quality)");
    const std::string status = testsupport::read_status_until(x, *home, named, 30.0);
    EXPECT_TRUE(std::regex_search(status, named)) << "status line read as: " << status;
    EXPECT_NE(app.stderr_text().find(": jpeg_quality could not be used and takes its default"), std::string::npos)
        << app.stderr_text();

    // The first start's write keeps every good field, the quality repaired.
    const std::string written = read_bytes(file);
    EXPECT_NE(written.find("\"output_dir\": \"" + shots.string() + "\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"format\": \"Jpg\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"jpeg_quality\": 80,"), std::string::npos) << written;

    const auto second = x.run({ORVANTA_BINARY, "--capture", "all"}, 20.0);
    EXPECT_EQ(second.status, 0) << second.err;
    std::vector<fs::path> saved;
    EXPECT_TRUE(wait_until([&] { return !(saved = testsupport::files_with_extension(shots, ".jpg")).empty(); }, 20.0))
        << app.stderr_text();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(x.output({"identify", "-format", "%Q", saved[0].string()}), "80");
    EXPECT_TRUE(testsupport::files_with_extension(x.home() / "Pictures" / "Orvanta", ".png").empty());
}

// A FIFO where settings.json belongs, with nothing writing into it: the
// start goes on with the defaults and without waiting, holds the instance
// lock as an instance (not as a start stuck before its window), and a
// second start hands its capture over as usual. The FIFO stays as it was.
TEST(SettingsFileE2E, AFifoAtTheSettingsFileNeitherHoldsTheStartNorTheLock) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    const fs::path file = x.config_home() / "Orvanta" / "settings.json";
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    // A start that waited for a writer would show no window, and every later
    // start would find the lock taken by it and end with status 1.
    EXPECT_TRUE(x.wait_window(k_title, 60.0)) << app.stderr_text();
    EXPECT_TRUE(wait_until(
        [&] { return InstanceClient::read_port_file(x.config_home() / "Orvanta" / "instance.port").has_value(); },
        20.0))
        << app.stderr_text();
    EXPECT_NE(app.stderr_text().find(" could not be used; the defaults apply"), std::string::npos) << app.stderr_text();

    const auto second = x.run({ORVANTA_BINARY, "--capture", "all"}, 20.0);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(wait_until(
        [&] { return !testsupport::files_with_extension(x.home() / "Pictures" / "Orvanta", ".png").empty(); }, 20.0))
        << app.stderr_text();
    EXPECT_TRUE(app.running());
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
