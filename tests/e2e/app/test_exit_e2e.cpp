// Ending the real program from outside: a termination signal, or the X
// server going away, during a 4K save takes the normal way out, so the save
// finishes under its final name, the capture is recorded in settings.json
// and instance.port goes away. A kill leaves the save's temporary, which the
// next start removes, and only it.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <fstream>

#include "instance/instance.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;
using testsupport::Process;
using testsupport::XSession;

// A band of noise keeps the PNG encoder busy long enough to catch the save
// in flight, yet short enough to finish within the exit limit on a loaded
// machine (a whole 4K screen of noise did not, with every core busy).
bool paint_noise(XSession& x) {
    return testsupport::paint_root(x, "import os, sys; from PIL import Image\n"
                                      "im = Image.new('RGB', (3840, 2160))\n"
                                      "im.paste(Image.frombytes('RGB', (3840, 720), os.urandom(3840 * 720 * 3)), (0, 0))\n"
                                      "im.save(sys.argv[1])");
}

// The ".part" files in `dir` but those named in `besides`.
std::vector<fs::path> part_files(const fs::path& dir, const std::vector<std::string>& besides = {}) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".part" &&
            std::find(besides.begin(), besides.end(), it->path().filename().string()) == besides.end())
            out.push_back(it->path());
    return out;
}

bool has_part_file(const fs::path& dir) { return !part_files(dir).empty(); }

std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A noisy 4K screen (its save lasts) and settings that send captures to
// ~/shots without a viewer or the clipboard.
struct NoisyScreen {
    XSession x{XSession::WindowManager::Openbox, "3840x2160x24"};
    fs::path shots = x.home() / "shots";
    fs::path dir = x.config_home() / "Orvanta";
    std::string error;  // empty when ready

    NoisyScreen() {
        if (!x.ok()) {
            error = x.error();
            return;
        }
        if (!paint_noise(x)) error = "the screen could not be painted";
        fs::create_directories(dir);
        std::ofstream(dir / "settings.json") << "{\n  \"output_dir\": \"" << shots.string()
                                             << "\",\n  \"open_viewer_after\": false,\n  \"copy_to_clipboard\": false\n}\n";
    }
};

// Starts the program on a noisy 4K screen, asks for a capture of it and
// returns once its save is in flight; then `end` ends the program from
// outside, and what it left is checked.
void end_during_a_save(const std::function<void(XSession&, Process&)>& end, std::optional<int> expected_status) {
    NoisyScreen screen;
    ASSERT_EQ(screen.error, "");
    XSession& x = screen.x;
    const fs::path &shots = screen.shots, &dir = screen.dir;
    const fs::path port_file = dir / "instance.port";
    auto& app = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(testsupport::wait_started(app)) << app.stderr_text();
    ASSERT_TRUE(wait_until([&] { return InstanceClient::read_port_file(port_file).has_value(); }, 30.0))
        << app.stderr_text();

    ASSERT_EQ(x.run({ORVANTA_BINARY, "--capture", "all"}, 20.0).status, 0);
    // Polled tightly: the save may last well under a second.
    const auto end_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!has_part_file(shots) && std::chrono::steady_clock::now() < end_by) ::usleep(1000);
    ASSERT_TRUE(has_part_file(shots)) << "no save in flight seen";
    end(x, app);
    auto status = app.wait(10.0);
    ASSERT_TRUE(status) << "still running after the end";
    if (expected_status) {
        EXPECT_EQ(*status, *expected_status) << app.stderr_text();
    }

    const auto saved = testsupport::files_with_extension(shots, ".png");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_FALSE(has_part_file(shots));
    auto check = x.run({"/usr/bin/python3", "-c",
                        "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); print(im.size)",
                        saved[0].string()},
                       60.0);
    EXPECT_EQ(check.out, "(3840, 2160)\n") << check.err;
    EXPECT_FALSE(fs::exists(port_file));
    const std::string json = file_text(dir / "settings.json");
    EXPECT_NE(json.find(saved[0].filename().string()), std::string::npos) << "the capture was not recorded";
}

TEST(ExitE2E, TerminationSignalsFinishTheSaveInFlightAndRemoveThePortFile) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        end_during_a_save([sig](XSession&, Process& app) { ASSERT_EQ(::kill(app.pid(), sig), 0); }, std::nullopt);
    }
}

// The tray's GTK connection and the window's both break; neither may end
// the process before the exit steps ran.
TEST(ExitE2E, LosingTheXServerFinishesTheSaveInFlightAndRemovesThePortFile) {
    end_during_a_save([](XSession& x, Process&) { x.stop_server(); }, 0);
}

// A save killed on its way leaves its temporary; the next start removes
// it. Files that only look like temporaries (the user's own, a download's)
// stay through both starts, a dead process's number in their name or not.
TEST(ExitE2E, TheStartRemovesTheTemporaryOfAKilledSaveAndNothingElse) {
    NoisyScreen screen;
    ASSERT_EQ(screen.error, "");
    XSession& x = screen.x;
    const fs::path &shots = screen.shots, &dir = screen.dir;
    fs::create_directories(shots);
    const std::vector<std::string> foreign = {"log.20240101.part", "report.2024.part", "backup.tar.1234567.part",
                                              "film.mkv.4194000.part", "shot.png.3.4194001.part"};
    for (const auto& name : foreign) std::ofstream(shots / name) << "kept: " << name;

    auto& first = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(testsupport::wait_started(first)) << first.stderr_text();
    ASSERT_EQ(x.run({ORVANTA_BINARY, "--capture", "all"}, 20.0).status, 0);
    // Killed once the temporary is noted as the program's own: the save of
    // a noisy 4K picture lasts far longer than that step.
    std::vector<fs::path> left;
    ASSERT_TRUE(wait_until(
        [&] {
            left = part_files(shots, foreign);
            return left.size() == 1 && file_text(dir / "temporaries").find(left[0].string()) != std::string::npos;
        },
        30.0))
        << "no save in flight seen " << first.stderr_text();
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    ASSERT_TRUE(first.wait(10.0));
    ASSERT_TRUE(fs::exists(left[0])) << "the kill came after the save";
    EXPECT_TRUE(testsupport::files_with_extension(shots, ".png").empty());

    auto& second = x.start_orvanta({}, {{"ORVANTA_TIMING", "1"}});
    ASSERT_TRUE(testsupport::wait_started(second)) << second.stderr_text();
    EXPECT_FALSE(fs::exists(left[0])) << left[0];
    for (const auto& name : foreign)
        EXPECT_EQ(file_text(shots / name), "kept: " + name) << name << (fs::exists(shots / name) ? "" : " was removed");
    EXPECT_EQ(part_files(shots).size(), foreign.size());
}

}  // namespace
