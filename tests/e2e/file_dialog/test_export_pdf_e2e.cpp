// End to end with the real program: File ▸ Export as PDF… in the editor,
// the fake file-chooser portal answering "report" beside an existing
// report.pdf. That file stays as it was; "report (2).pdf" is written and
// passes qpdf's check, and the portal was asked with the export's title,
// the PDF filter and a proposed name ending in ".pdf".

#include <gtest/gtest.h>

#include <fstream>

#include "support/editor_on_picture.h"
#include "platform/portal_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::wait_until;

TEST(ExportPdfE2E, AnAppendedNameBesideAnExistingFileGetsANumber) {
    testsupport::EditorOnPicture e;
    ASSERT_TRUE(e.x.ok()) << e.x.error();
    portaltest::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    const auto& x = e.x;
    const fs::path dir = x.home() / "out";
    fs::create_directories(dir);
    std::ofstream(dir / "report.pdf") << "not to be replaced";
    portaltest::FakePortal portal(bus, {"uri=file://" + (dir / "report").string()});
    ASSERT_TRUE(portal.ok());

    ASSERT_NO_FATAL_FAILURE(e.open("import sys; from PIL import Image\n"
                                   "Image.new('RGBA', (300, 200), (200, 40, 60, 255)).save(sys.argv[1])",
                                   {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
    auto& app = *e.app;
    ASSERT_TRUE(testsupport::choose_menu_entry(x, app, e.window, testsupport::kEditorMenuX[0],
                                               testsupport::editor_menu_entry_y(2)))
        << app.stderr_text();
    const fs::path written = dir / "report (2).pdf";
    ASSERT_TRUE(wait_until([&] { return fs::exists(written); }, 20.0)) << app.stderr_text();
    // Written through a temporary file and a rename: complete once it exists.
    const auto check = x.run({"qpdf", "--check", written.string()}, 30.0);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    std::ifstream kept(dir / "report.pdf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not to be replaced");
    EXPECT_FALSE(fs::exists(dir / "report"));

    const auto calls = portal.record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("method=SaveFile title='Export as PDF'"), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("'PDF'"), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find(".pdf'"), std::string::npos) << calls[0];
    app.kill();
}

}  // namespace
