// The real program started on settings files a user may well have: one
// value that does not fit costs only that value and is named on the home
// window; a FIFO at the file's name neither holds the start nor the
// instance lock. Where its folders are made and written: made the user's
// alone under a umask of 002 and a shared group, and a change that a full
// disk refused is written once there is room.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <regex>

#include "instance/instance.h"
#include "support/ocr.h"
#include "support/process.h"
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

// An account whose primary group others share (nobody's, taken by a root
// start as its group), a umask of 002 and no configuration folder yet: the
// start makes that folder and the ones below it 0700 and shows its home
// window, instead of refusing, on the same start, what it made.
TEST(SettingsFileE2E, AUmaskOf002WithASharedGroupMakesItsFoldersPrivateAndStarts) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting with another group needs root";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no account to share a group with";
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    fs::remove_all(x.config_home());
    auto& app = x.start({"sh", "-c", "umask 002 && exec setpriv --regid=" + std::to_string(nobody->pw_gid) +
                                         " --clear-groups \"$0\"",
                         ORVANTA_BINARY},
                        {{"ORVANTA_TIMING", "1"}});
    EXPECT_TRUE(x.wait_window(k_title, 60.0)) << app.stderr_text();
    EXPECT_TRUE(wait_until(
        [&] { return InstanceClient::read_port_file(x.config_home() / "Orvanta" / "instance.port").has_value(); },
        20.0))
        << app.stderr_text();
    EXPECT_TRUE(wait_until([&] { return fs::exists(x.config_home() / "autostart" / "orvanta.desktop"); }, 20.0));
    for (const fs::path& p : {x.config_home(), x.config_home() / "Orvanta", x.config_home() / "autostart"}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
        EXPECT_EQ(st.st_gid, nobody->pw_gid) << p << ": made by the start itself";
    }
    EXPECT_EQ(app.stderr_text().find("modifiable"), std::string::npos) << app.stderr_text();
    EXPECT_TRUE(app.running());
}

// User and system time a process has used, in clock ticks.
long long process_cpu_ticks(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14) ticks += std::stoll(field);
    return ticks;
}

// The settings folder on a tmpfs of 256 KiB, to be filled; unmounted at
// the end. `mounted` holds why the mount failed, if it did.
struct SmallFolder {
    fs::path at;
    std::string mounted;
    explicit SmallFolder(fs::path folder) : at(std::move(folder)) {
        fs::create_directories(at);
        const auto r = testsupport::run_command({"mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs",
                                                 at.string()},
                                                testsupport::current_env());
        if (r.status != 0) mounted = r.err.empty() ? "mount failed" : r.err;
    }
    ~SmallFolder() {
        if (mounted.empty()) (void)testsupport::run_command({"umount", "-l", at.string()}, testsupport::current_env());
    }
    // Every block taken; the file that takes them.
    fs::path fill() const {
        const fs::path filler = at / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) ::close(fd);
        return filler;
    }
};

// The settings folder on a small file system, filled: toggling the theme
// shows the new look and says once on the home window that the file could
// not be written, the old file left whole; once there is room again, the
// end on SIGTERM leaves settings.json with the new theme.
TEST(SettingsFileE2E, AThemeChangeOnAFullDiskIsWrittenOnceThereIsRoom) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    const fs::path folder = x.config_home() / "Orvanta", file = folder / "settings.json";
    SmallFolder small(folder);
    if (!small.mounted.empty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << small.mounted;
    const std::string dark = "{\"version\": 2, \"theme\": \"Dark\", \"autostart_initialized\": true}";
    write_bytes(file, dark);
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
    const auto home = x.wait_window(k_title, 20.0);
    ASSERT_TRUE(home) << app.stderr_text();

    // Every block taken.
    const fs::path filler = small.fill();

    const auto g = x.geometry(*home);
    ASSERT_TRUE(g);
    ASSERT_TRUE(x.click(g->x + 655, g->y + 24));  // the header's theme button
    const std::regex told(R"(could not be writ)");
    const std::string status = testsupport::read_status_until(x, *home, told, 30.0);
    EXPECT_TRUE(std::regex_search(status, told)) << "status line read as: " << status;
    EXPECT_EQ(read_bytes(file), dark) << "the old file is left whole";

    fs::remove(filler);
    EXPECT_EQ(app.kill(30.0), 0) << app.stderr_text();
    EXPECT_NE(read_bytes(file).find("\"theme\": \"Light\""), std::string::npos) << read_bytes(file);
    const std::string err = app.stderr_text();
    const std::string line = "settings.json could not be written";
    std::size_t lines = 0;
    for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << err;
}

// Orvanta started on a dark settings.json in `small`, the folder then filled
// once the home window is shown.
struct FullDiskStart {
    testsupport::Process* app = nullptr;
    std::optional<std::string> home;  // none: the start failed, see app's standard error
    fs::path filler;
};
FullDiskStart start_then_fill(testsupport::XSession& x, const SmallFolder& small) {
    write_bytes(small.at / "settings.json", "{\"version\": 2, \"theme\": \"Dark\", \"autostart_initialized\": true}");
    FullDiskStart s;
    s.app = &x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    if (!testsupport::wait_started(*s.app)) return s;
    s.home = x.wait_window(k_title, 20.0);
    if (s.home) s.filler = small.fill();
    return s;
}

// A write refused by a full disk waits for its next try; while a text field
// of the preferences has the keyboard no write is tried, and the wait for
// the next try must not turn into drawing frame after frame: the program
// at rest with the field focused takes next to no processor time.
TEST(SettingsFileE2E, AFocusedTextFieldWhileAWriteIsRefusedDoesNotSpin) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    const fs::path folder = x.config_home() / "Orvanta";
    SmallFolder small(folder);
    if (!small.mounted.empty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << small.mounted;
    const FullDiskStart started = start_then_fill(x, small);
    auto& app = *started.app;
    const auto& home = started.home;
    ASSERT_TRUE(home) << app.stderr_text();
    const fs::path& filler = started.filler;

    auto g = x.geometry(*home);
    ASSERT_TRUE(g);
    ASSERT_TRUE(x.click(g->x + 655, g->y + 24));  // the header's theme button
    ASSERT_TRUE(wait_until([&] { return app.stderr_text().find("could not be written") != std::string::npos; }, 20.0))
        << app.stderr_text();
    ASSERT_TRUE(x.click(g->x + 693, g->y + 24));  // the preferences
    ASSERT_TRUE(wait_until([&] { auto now = x.geometry(*home); return now && now->width != g->width; }, 20.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    g = x.geometry(*home);
    ASSERT_TRUE(g);
    ASSERT_TRUE(x.click(g->x + 29, g->y + 203));   // the AI page
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(x.click(g->x + 450, g->y + 199));  // its key field
    // Past the first tries (1 s, then 2 s after): the next is due while typing.
    std::this_thread::sleep_for(std::chrono::seconds(4));

    auto cpu_ticks = [&] { return process_cpu_ticks(app.pid()); };
    const long long before = cpu_ticks();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long long used = cpu_ticks() - before;
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) * 3 / 4) << used << " ticks in 3 s, at rest";
    fs::remove(filler);
    EXPECT_EQ(app.kill(30.0), 0) << app.stderr_text();
}

// The theme flipped away and back while the disk is full: the settings
// match the file again, the run of failures goes on (told once), and past
// the due try with nothing to write the home window at rest draws nothing.
TEST(SettingsFileE2E, AThemeFlippedBackOnAFullDiskIsToldOnceAndDoesNotSpin) {
    testsupport::XSession x;
    ASSERT_TRUE(x.ok()) << x.error();
    const fs::path folder = x.config_home() / "Orvanta";
    SmallFolder small(folder);
    if (!small.mounted.empty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << small.mounted;
    const FullDiskStart started = start_then_fill(x, small);
    auto& app = *started.app;
    const auto& home = started.home;
    ASSERT_TRUE(home) << app.stderr_text();
    const fs::path& filler = started.filler;

    const auto g = x.geometry(*home);
    ASSERT_TRUE(g);
    ASSERT_TRUE(x.click(g->x + 655, g->y + 24));  // the header's theme button
    ASSERT_TRUE(wait_until([&] { return app.stderr_text().find("could not be written") != std::string::npos; }, 20.0))
        << app.stderr_text();
    // A pointer already there would keep xdotool's --sync waiting: each
    // click a pixel aside.
    ASSERT_TRUE(x.click(g->x + 656, g->y + 24));  // and back
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(x.click(g->x + 655, g->y + 24));  // away again, before the next try
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(x.click(g->x + 656, g->y + 24));  // back to what the file holds
    std::this_thread::sleep_for(std::chrono::seconds(3));  // past the next try

    const long long before = process_cpu_ticks(app.pid());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long long used = process_cpu_ticks(app.pid()) - before;
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) * 3 / 4) << used << " ticks in 3 s, at rest";
    const std::string err = app.stderr_text();
    std::size_t told = 0;
    for (std::size_t at = 0; (at = err.find("could not be written", at)) != std::string::npos; ++at) ++told;
    EXPECT_EQ(told, 1u) << err;
    fs::remove(filler);
    EXPECT_EQ(app.kill(30.0), 0) << app.stderr_text();
}

}  // namespace
