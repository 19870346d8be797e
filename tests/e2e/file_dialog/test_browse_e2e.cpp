// Browse… on the Saving tab of the real program: the folder chooser runs
// beside the UI thread. Through the fake file-chooser portal on a private
// bus: a folder with a space lands in the settings; a cancel leaves the
// folder; a portal that never answers leaves the frames going and Browse
// disabled. Without a portal, a stub "zenity" on PATH answers.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/prefs_driver.h"
#include "support/settings_env.h"
#include "support/x_session.h"
#include "platform/portal_env.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

class BrowseE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << x.error();
        ASSERT_TRUE(bus.ok());
        default_dir = (x.home() / "Pictures" / "Orvanta").string();
    }
    bool browse() { return d.click_at(105, tab_y(1)) && d.click_at(kBrowseX, kBrowseY); }

    XSession x;
    portaltest::PrivateBus bus;
    PrefsDriver d{x};
    std::string default_dir;
};

TEST_F(BrowseE2E, AFolderWithASpaceThenACancel) {
    const fs::path chosen = x.home() / "my shots";
    fs::create_directories(chosen);
    portaltest::FakePortal portal(bus, {"uri=file://" + x.home().string() + "/my%20shots", "code=1"});
    ASSERT_TRUE(portal.ok());
    ASSERT_TRUE(d.start({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}})) << d.error();
    ASSERT_TRUE(browse());
    ASSERT_TRUE(wait_until([&] { return portal.record().size() == 1; }, 10.0)) << d.error();
    const std::string call = portal.record()[0];
    EXPECT_NE(call.find("method=OpenFile"), std::string::npos) << call;
    EXPECT_NE(call.find("'directory': <true>"), std::string::npos) << call;
    EXPECT_NE(call.find("'current_folder': <b'" + x.home().string()), std::string::npos) << call;
    ASSERT_TRUE(d.save_and_go_home()) << d.error();
    EXPECT_TRUE(d.saved_as("output_dir", chosen.string())) << d.json("output_dir");

    // Cancelled: the folder stays.
    ASSERT_TRUE(d.open_prefs()) << d.error();
    ASSERT_TRUE(browse());
    ASSERT_TRUE(wait_until([&] { return portal.record().size() == 2; }, 10.0)) << d.error();
    ASSERT_TRUE(d.click_at(105, tab_y(2)));  // frames after the answer
    ASSERT_TRUE(d.save_and_go_home()) << d.error();
    EXPECT_TRUE(d.saved_as("output_dir", chosen.string())) << d.json("output_dir");
}

TEST_F(BrowseE2E, ASilentPortalBlocksNothing) {
    portaltest::FakePortal portal(bus, {"never"});
    ASSERT_TRUE(portal.ok());
    ASSERT_TRUE(d.start({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}})) << d.error();
    ASSERT_TRUE(browse());
    ASSERT_TRUE(wait_until([&] { return portal.record().size() == 1; }, 10.0)) << d.error();
    // The UI thread goes on: clicks still make frames and take effect;
    // Browse is disabled while the chooser is open.
    const int before = d.frames();
    ASSERT_TRUE(d.click_at(kTemplateField.x + 5, kTemplateField.y + 5)) << d.error();
    ASSERT_TRUE(d.click_at(kBrowseX, kBrowseY)) << d.error();
    EXPECT_GT(d.frames(), before);
    ASSERT_TRUE(d.click_at(105, tab_y(0)));
    EXPECT_TRUE(d.click_in(shortcut_field(0)));
    ASSERT_TRUE(d.save_and_go_home()) << d.error();
    EXPECT_TRUE(d.saved_as("output_dir", default_dir)) << d.json("output_dir");
    EXPECT_EQ(portal.record().size(), 1u);
}

TEST_F(BrowseE2E, WithoutAPortalZenityAnswers) {
    // A stub that records its arguments and working folder and answers a folder.
    const fs::path bin = x.home() / "bin", log = x.home() / "zenity.log", answer = x.home() / "picked";
    fs::create_directories(answer);
    write_bytes(bin / "zenity", "#!/bin/sh\necho \"$@ in $(pwd)\" >> '" + log.string() + "'\necho '" + answer.string() +
                                    "'\n");
    chmod((bin / "zenity").c_str(), 0755);
    ASSERT_TRUE(d.start({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (x.home() / "no-bus").string()},
                         {"PATH", bin.string() + ":" + x.env()["PATH"]}}))
        << d.error();
    fs::create_directories(default_dir);
    ASSERT_TRUE(browse());
    ASSERT_TRUE(wait_until([&] { return !read_bytes(log).empty(); }, 10.0)) << d.error();
    EXPECT_EQ(read_bytes(log), "--file-selection --directory in " + default_dir + "\n");
    ASSERT_TRUE(d.click_at(105, tab_y(2)));
    ASSERT_TRUE(d.save_and_go_home()) << d.error();
    EXPECT_TRUE(d.saved_as("output_dir", answer.string())) << d.json("output_dir");
}

}  // namespace
