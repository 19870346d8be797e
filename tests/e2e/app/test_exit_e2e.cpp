// Ending the real program from outside: a termination signal, or the X
// server going away, during a 4K save takes the normal way out, so the save
// finishes under its final name, the capture is recorded in settings.json
// and instance.port goes away.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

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

bool has_part_file(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".part") return true;
    return false;
}

// Starts the program on a noisy 4K screen, asks for a capture of it and
// returns once its save is in flight; then `end` ends the program from
// outside, and what it left is checked.
void end_during_a_save(const std::function<void(XSession&, Process&)>& end, std::optional<int> expected_status) {
    XSession x(XSession::WindowManager::Openbox, "3840x2160x24");
    ASSERT_TRUE(x.ok()) << x.error();
    ASSERT_TRUE(paint_noise(x));
    const fs::path shots = x.home() / "shots";
    const fs::path dir = x.config_home() / "Orvanta";
    fs::create_directories(dir);
    std::ofstream(dir / "settings.json") << "{\n  \"output_dir\": \"" << shots.string()
                                         << "\",\n  \"open_viewer_after\": false,\n  \"copy_to_clipboard\": false\n}\n";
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
    std::ifstream in(dir / "settings.json");
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

}  // namespace
