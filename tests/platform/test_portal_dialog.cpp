// The file dialogs through the fake file-chooser portal on a private bus:
// answers become a path, a cancel or an error; what the request carries; an
// impostor's answer is ignored; the wait has no time limit but ends when the
// portal goes; without a portal the dialog falls through to the next way.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/file_dialog.h"
#include "support/settings_env.h"
#include "platform/portal_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using file_dialog::Answer;
using file_dialog::Unavailable;
using portaltest::FakePortal;

// An answer has three outcomes: an error, a path, or a value that holds no path, which means the
// user cancelled. The error is tested first because value() is meaningful only without one.
std::string text_of(const Answer& a) {
    if (!a) return "error: " + a.error().detail;
    return a.value() ? "path: " + a.value()->string() : "cancelled";
}

// Unavailable is kept apart from an error: it says that no dialog could be shown this way and
// another may be tried, while an Answer, even a failed one, is final.
std::string text_of(const std::variant<Answer, Unavailable>& v) {
    if (auto* u = std::get_if<Unavailable>(&v)) return "unavailable: " + u->why;
    return text_of(std::get<Answer>(v));
}

// Sets neither folder, proposed name nor parent window, so tests can also check what a request
// leaves out.
file_dialog::Request open_request() {
    file_dialog::Request r;
    r.kind = file_dialog::Kind::Open;
    r.title = "Open an image…";
    r.filters.push_back({"Images", {"png", "jpg"}});
    return r;
}

class PortalDialog : public ::testing::Test {
protected:
    // run_portal takes the bus from the environment, so the variable must be set before a test
    // calls it; a failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    }
    portaltest::PrivateBus bus;
    TempHome home;
};

TEST_F(PortalDialog, AnswersBecomeAPathACancelOrAnError) {
    struct Case {
        std::string answer, want;
    } cases[] = {
        {"uri=file:///tmp/shot%20one.png", "path: /tmp/shot one.png"},
        {"uri=file://localhost/tmp/x.png", "path: /tmp/x.png"},
        {"other=file:///tmp/older.png", "path: /tmp/older.png"},  // answered on the returned handle
        {"code=1", "cancelled"},
        {"code=2", "cancelled"},  // Escape or the dialog's window closed
        {"code=3", "error: the file dialog failed: unknown response 3"},
        {"uri=https://example.org/x.png", "error: the chosen file is not on this computer: https://example.org/x.png"},
        {"uri=file://otherhost/x.png", "error: the chosen file is not on this computer: file://otherhost/x.png"},
        {"uri=file:///tmp/a%00.png", "error: the chosen file is not on this computer: file:///tmp/a%00.png"},
        {"exit", "error: the file dialog stopped before answering (the portal left the bus before answering)"},
    };
    // Opening and saving go through different portal methods but must read the answers alike, so
    // each case runs for both kinds, with a new portal each time.
    for (const auto kind : {file_dialog::Kind::Open, file_dialog::Kind::Save}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.answer);
            FakePortal portal(bus, {c.answer});
            ASSERT_TRUE(portal.ok());
            auto request = open_request();
            request.kind = kind;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(text_of(file_dialog::run_portal(request)), c.want);
            // None of these answers keeps the user waiting, so even the portal's exit has to be
            // noticed well within five seconds.
            EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
            // Exactly one line means one call: the dialog was not asked for again after an error
            // or a cancel.
            ASSERT_EQ(portal.record().size(), 1u);
            EXPECT_NE(portal.record()[0].find(kind == file_dialog::Kind::Open ? "method=OpenFile" : "method=SaveFile"),
                      std::string::npos);
        }
    }
}

// A saved name without extension takes the filter the user chose in the
// portal; an open answer, a name with an extension or an unknown filter
// keeps what was typed, and so does a name whose longer form exists.
TEST_F(PortalDialog, ASaveNameWithoutExtensionTakesTheChosenFilters) {
    // The chosen "taken" would become "taken.jpg", which exists. The portal asked about
    // overwriting only the name it returned, so adding the extension here could replace a file the
    // user never agreed to lose.
    write_bytes(home.root / "taken.jpg", "x");
    const std::string taken = "file://" + (home.root / "taken").string();
    struct Case {
        file_dialog::Kind kind;
        std::string filter, uri, want;
    } cases[] = {
        {file_dialog::Kind::Save, "jpg", "file:///tmp/photo", "path: /tmp/photo.jpg"},
        {file_dialog::Kind::Save, "png", "file:///tmp/photo", "path: /tmp/photo.png"},
        {file_dialog::Kind::Save, "jpg", "file:///tmp/photo.jpeg", "path: /tmp/photo.jpeg"},
        {file_dialog::Kind::Save, "jpg", "file:///tmp/.hidden", "path: /tmp/.hidden.jpg"},
        {file_dialog::Kind::Save, "webp", "file:///tmp/photo", "path: /tmp/photo"},
        {file_dialog::Kind::Save, "", "file:///tmp/photo", "path: /tmp/photo"},
        {file_dialog::Kind::Save, "jpg", taken, "path: " + (home.root / "taken").string()},
        {file_dialog::Kind::Open, "jpg", "file:///tmp/photo", "path: /tmp/photo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter + " " + c.uri);
        std::vector<std::string> args = {"uri=" + c.uri};
        // Without a filter name the option is left out altogether, which is the case of a portal
        // that reports no chosen filter.
        if (!c.filter.empty()) args = {"--filter", c.filter, "uri=" + c.uri};
        FakePortal portal(bus, args);
        ASSERT_TRUE(portal.ok());
        file_dialog::Request r;
        r.kind = c.kind;
        // The "jpg" filter lists two extensions and the first is the one added, so photo becomes
        // photo.jpg. A typed photo.jpeg keeps its own, and .hidden counts as a name without
        // extension, giving .hidden.jpg.
        r.filters = {{"png", {"png"}}, {"jpg", {"jpg", "jpeg"}}};
        EXPECT_EQ(text_of(file_dialog::run_portal(r)), c.want);
    }
}

TEST_F(PortalDialog, TheRequestCarriesParentTitleFiltersNameAndFolder) {
    // Both requests go to one portal, whose record keeps them in order: the save is calls[0], the
    // open calls[1]. Answering with a cancel is enough, as only the requests matter here.
    FakePortal portal(bus, {"code=1"});
    ASSERT_TRUE(portal.ok());
    file_dialog::Request save;
    save.kind = file_dialog::Kind::Save;
    save.title = "Save the capture";
    save.folder = home.root / "missing" / "deeper";  // its nearest existing parent is shown
    save.proposed_name = "Orvanta 2025-01-02.jpg";
    save.filters = {{"jpg", {"jpg"}}, {"png", {"png"}}, {"tiff", {"tiff"}}};
    // The window id travels in hexadecimal without the 0x, as "x11:1a00004".
    save.parent_x11 = 0x1a00004;
    EXPECT_EQ(text_of(file_dialog::run_portal(save)), "cancelled");
    EXPECT_EQ(text_of(file_dialog::run_portal(open_request())), "cancelled");

    const auto calls = portal.record();
    ASSERT_EQ(calls.size(), 2u);
    // The expected parts are GVariant text, which names a type such as uint32 only on the first
    // element of an array; that is why later filters show a bare 0. The 0 marks a glob pattern
    // rather than a MIME type. The folder is a byte string, b'...', because a path need not be
    // valid UTF-8. The current filter is the one that fits the proposed name's .jpg.
    for (const std::string& part : std::vector<std::string>{
             "parent='x11:1a00004' method=SaveFile title='Save the capture' options={'handle_token': <'orvanta_",
          "'modal': <true>",
          "'filters': <[('jpg', [(uint32 0, '*.[jJ][pP][gG]')]), ('png', [(0, '*.[pP][nN][gG]')]), "
          "('tiff', [(0, '*.[tT][iI][fF][fF]')])]>",
          "'current_filter': <('jpg', [(uint32 0, '*.[jJ][pP][gG]')])>",
          "'current_name': <'Orvanta 2025-01-02.jpg'>",
          "'current_folder': <b'" + home.root.string() + "'>"})
        EXPECT_NE(calls[0].find(part), std::string::npos) << part << "\n" << calls[0];
    for (const std::string& part : std::vector<std::string>{
             "parent='' method=OpenFile title='Open an image…' options={'handle_token': <'orvanta_",
          "'multiple': <false>",
          "'filters': <[('Images', [(uint32 0, '*.[pP][nN][gG]'), (0, '*.[jJ][pP][gG]')])]>"})
        EXPECT_NE(calls[1].find(part), std::string::npos) << part << "\n" << calls[1];
    // An open request has no name to propose, and this one was given no folder, so neither key may
    // be sent, not even empty.
    EXPECT_EQ(calls[1].find("current_name"), std::string::npos);
    EXPECT_EQ(calls[1].find("current_folder"), std::string::npos);
}

TEST_F(PortalDialog, AnImpostorsAnswerIsIgnored) {
    // The impostor names another file than the portal, so the resulting path shows whose answer
    // was taken.
    FakePortal portal(bus, {"--impostor", "file:///tmp/planted.png", "uri=file:///tmp/chosen.png"});
    ASSERT_TRUE(portal.ok());
    EXPECT_EQ(text_of(file_dialog::run_portal(open_request())), "path: /tmp/chosen.png");
}

// The user may keep the dialog open as long as they like; a portal that
// crashes meanwhile ends the wait.
TEST_F(PortalDialog, TheWaitHasNoLimitButEndsWhenThePortalGoes) {
    FakePortal portal(bus, {"never"});
    ASSERT_TRUE(portal.ok());
    // run_portal blocks until there is an answer, so it runs on a thread of its own while the test
    // watches from outside.
    auto answer = std::async(std::launch::async, [] { return text_of(file_dialog::run_portal(open_request())); });
    // The call must have reached the portal before the clock starts; otherwise the 1500 ms could
    // pass during the connection, and the kill would meet a dialog not yet asked for.
    ASSERT_TRUE(testsupport::wait_until([&] { return portal.record().size() == 1; }, 10.0));
    EXPECT_EQ(answer.wait_for(1500ms), std::future_status::timeout);
    portal.kill();
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    // The portal was there when the request began, so its loss is an error and not "unavailable":
    // the user has already seen a dialog, and a second one must not open.
    EXPECT_EQ(answer.get(), "error: the file dialog stopped before answering (the portal left the bus before answering)");
}

TEST_F(PortalDialog, WithoutBusPortalOrFileChooserTheNextWayIsTried) {
    const auto request = open_request();
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.root / "no-bus").string()).c_str(), 1);
    // The three stages each get one step further: no bus, a bus without a portal, then a portal
    // without a file chooser. Each gives its own reason, and only its start is compared because
    // the detail in brackets comes from elsewhere.
    EXPECT_EQ(text_of(file_dialog::run_portal(request)).rfind("unavailable: no session bus (", 0), 0u);

    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    EXPECT_EQ(text_of(file_dialog::run_portal(request)).rfind("unavailable: no desktop portal (", 0), 0u);

    FakePortal screenshot_only(bus, {"--no-file-chooser", "code=1"});
    ASSERT_TRUE(screenshot_only.ok());
    EXPECT_EQ(text_of(file_dialog::run_portal(request)).rfind("unavailable: no file chooser portal (", 0), 0u);

    // Neither way: one error naming both reasons.
    file_dialog::Options no_gtk;
    // Replaces the check for a usable GTK loop, so the result does not depend on the machine and
    // no real dialog can open during the test.
    no_gtk.gtk_loop = [] { return file_dialog::GtkLoop::Unusable; };
    // run() tries the portal first, and the one without a file chooser is still on the bus, so
    // both reasons end up in one message, the portal's first.
    const std::string both = text_of(file_dialog::run(request, no_gtk));
    EXPECT_EQ(both.rfind("error: no file dialog can be shown (no file chooser portal (", 0), 0u) << both;
    EXPECT_NE(both.find("; GTK is not ready)"), std::string::npos) << both;
}

TEST(FileDialogText, ParentGlobAndStartFolder) {
    // No window and window 0 both give an empty parent, which the portal takes as "no parent".
    EXPECT_EQ(file_dialog::parent_window_text(std::nullopt), "");
    EXPECT_EQ(file_dialog::parent_window_text(0u), "");
    EXPECT_EQ(file_dialog::parent_window_text(0x1a00004u), "x11:1a00004");
    EXPECT_EQ(file_dialog::parent_window_text(0xFFFFFFFFu), "x11:ffffffff");
    EXPECT_EQ(file_dialog::extension_glob("png"), "*.[pP][nN][gG]");
    // Letters become a pair of both cases, since the portal's globs are case-sensitive; digits and
    // dots stay as they are.
    EXPECT_EQ(file_dialog::extension_glob("tar.gz2"), "*.[tT][aA][rR].[gG][zZ]2");
    // The characters *, [ and ? have a meaning in a glob, so each is put in brackets to match only
    // itself.
    EXPECT_EQ(file_dialog::extension_glob("a*[?"), "*.[aA][*][[][?]");

    TempHome home;
    fs::create_directories(home.root / "shots");
    write_bytes(home.root / "file", "x");
    EXPECT_EQ(file_dialog::start_folder(home.root / "shots"), home.root / "shots");
    // Neither "a" nor "b" exists, so the search climbs twice to the home. An empty path or a
    // relative one without an existing parent gives no folder at all, leaving the choice to the
    // dialog.
    EXPECT_EQ(file_dialog::start_folder(home.root / "a" / "b"), home.root);
    EXPECT_EQ(file_dialog::start_folder(home.root / "file" / "c"), home.root);  // a file is no folder
    EXPECT_EQ(file_dialog::start_folder(""), std::nullopt);
    EXPECT_EQ(file_dialog::start_folder("relative/missing"), std::nullopt);
}

}  // namespace

// The folder chooser: the portal's OpenFile with "directory", else zenity,
// which counts only on status 0 with a non-empty line.
TEST_F(PortalDialog, FolderChooserPortalThenZenity) {
    file_dialog::Request r;
    r.kind = file_dialog::Kind::Folder;
    r.title = "Folder";
    r.folder = home.root;
    {
        // This portal lives only in the inner block; once it is gone, the calls below find no
        // portal and go on to zenity.
        FakePortal portal(bus, {"uri=file:///srv/my%20shots"});
        ASSERT_TRUE(portal.ok());
        EXPECT_EQ(text_of(file_dialog::choose_folder(r)), "path: /srv/my shots");
        const auto calls = portal.record();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_NE(calls[0].find("method=OpenFile"), std::string::npos) << calls[0];
        EXPECT_NE(calls[0].find("'directory': <true>"), std::string::npos) << calls[0];
        EXPECT_EQ(calls[0].find("'filters'"), std::string::npos) << calls[0];
    }
    // No portal on the bus: a stub zenity on PATH.
    const fs::path bin = home.root / "bin";
    // PATH belongs to the whole process, so the old value is kept and put back at the end for the
    // tests that follow.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The stub's folder comes first so that it wins over an installed zenity, with the old folders
    // kept behind it.
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    struct Case {
        std::string script, want;
    } cases[] = {
        {"echo \"$(pwd)/a b\"", "path: " + home.root.string() + "/a b"},  // started in the start folder
        {"printf '/x'", "path: /x"},
        {"echo /x; exit 1", "cancelled"},
        {"exit 0", "cancelled"},
        {"echo; exit 0", "cancelled"},
        {"kill -9 $$", "cancelled"},
    };
    for (const auto& c : cases) {
        // The stub exits with 9 unless it gets exactly these two arguments, so a wrong command
        // line turns the cases that expect a path into "cancelled". Output without a final
        // newline, as from printf, still counts as a line, while an empty line or death by a
        // signal counts as a cancel.
        write_bytes(bin / "zenity", "#!/bin/sh\n[ \"$*\" = '--file-selection --directory' ] || exit 9\n" + c.script + "\n");
        chmod((bin / "zenity").c_str(), 0755);
        EXPECT_EQ(text_of(file_dialog::choose_folder(r)), c.want) << c.script;
    }
    // With the stub removed, the start itself fails, which is an error that names both reasons and
    // not a cancel. This holds only where the old PATH has no zenity either.
    fs::remove(bin / "zenity");
    const std::string none = text_of(file_dialog::choose_folder(r));
    EXPECT_EQ(none.rfind("error: no folder chooser can be shown (no desktop portal (", 0), 0u) << none;
    EXPECT_NE(none.find("; zenity cannot be started ("), std::string::npos) << none;
    setenv("PATH", old_path.c_str(), 1);
}
