// The one-page PDF: exact placement lines, structure checked by qpdf and
// pdfinfo, pixels by rendering it back with pdftoppm.

#include <gtest/gtest.h>

#include "output/output.h"
#include "test_support.h"

using namespace testing_output;

namespace {

// Encodes small in-memory pictures with output::encode_pdf and checks the bytes at three levels.
// The first test compares exact placement text and the second follows the cross-reference offsets.
// The last writes the file to a temporary folder, has outside tools validate it, and renders it
// back to compare pixels.
SharedImage opaque(std::uint32_t w, std::uint32_t h) {
    Image im(w, h);
    for (std::size_t i = 0; i < im.pixels.size(); i += 4) im.pixels[i + 3] = 255;
    return share(std::move(im));
}

TEST(Pdf, PlacementOfWorkedExamples) {
    // Each side keeps a 28.35 point margin. For 1920x1080 the width is 841.89 - 56.70 = 785.19,
    // the height 785.19 * 1080 / 1920 = 441.67, and y = (595.28 - 441.67) / 2 = 76.81. A small
    // picture stays at 0.75 points per pixel (100x50 gives 75 x 37.5), and a square one goes on a
    // portrait page.
    struct { std::uint32_t w, h; const char* box; const char* content; } cases[] = {
        {1920, 1080, "/MediaBox [0 0 841.89 595.28]", "q 785.19 0 0 441.67 28.35 76.81 cm /Im0 Do Q\n"},
        {100, 50, "/MediaBox [0 0 841.89 595.28]", "q 75.00 0 0 37.50 383.45 278.89 cm /Im0 Do Q\n"},
        {1000, 1000, "/MediaBox [0 0 595.28 841.89]", "q 538.58 0 0 538.58 28.35 151.65 cm /Im0 Do Q\n"},
        {1080, 1920, "/MediaBox [0 0 595.28 841.89]", "q 441.67 0 0 785.19 76.81 28.35 cm /Im0 Do Q\n"},
    };
    for (const auto& c : cases) {
        auto pdf = output::encode_pdf(opaque(c.w, c.h));
        std::string s(pdf.begin(), pdf.end());
        EXPECT_NE(s.find(c.box), std::string::npos) << c.w << "x" << c.h;
        std::string stream = "stream\n" + std::string(c.content) + "endstream";
        EXPECT_NE(s.find(stream), std::string::npos) << c.w << "x" << c.h;
        // Length counts the content with its final newline, 45 bytes for the first case, but not
        // the endstream keyword.
        EXPECT_NE(s.find("<< /Length " + std::to_string(std::string(c.content).size()) + " >>"), std::string::npos);
    }
}

TEST(Pdf, CrossReferenceMatchesObjects) {
    auto pdf = output::encode_pdf(opaque(30, 20));
    std::string s(pdf.begin(), pdf.end());
    ASSERT_EQ(s.rfind("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 0), 0u);
    auto xref = s.find("xref\n0 6\n0000000000 65535 f \n");
    ASSERT_NE(xref, std::string::npos);
    for (int obj = 1; obj <= 5; ++obj) {
        // The xref line (5), the "0 6" line (4) and the free entry (20) make 29 bytes. Entries are
        // 20 bytes each and start with a ten-digit offset, so object 3 is read at xref + 69.
        std::size_t off = std::stoul(s.substr(xref + 29 + std::size_t(obj - 1) * 20, 10));
        EXPECT_EQ(s.compare(off, 8, std::to_string(obj) + " 0 obj\n"), 0) << obj;
    }
    EXPECT_NE(s.find("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n"),
              std::string::npos);
}

// Renders the page at 72 dpi (1 point = 1 pixel) and checks what lies in the
// drawn rectangle against the picture over white.
TEST(Pdf, ValidatorsAndRenderedPixels) {
    TempDir dir;
    Image im(80, 40);  // drawn at 0.75: 60 x 30 points
    for (std::uint32_t y = 0; y < im.height; ++y)
        for (std::uint32_t x = 0; x < im.width; ++x) {
            std::uint8_t* p = im.row(y) + x * 4;
            bool left = x < im.width / 2;
            p[0] = left ? 200 : 0; p[1] = 0; p[2] = left ? 0 : 160;
            p[3] = left ? 128 : (y < im.height / 2 ? 255 : 0);  // half, opaque, clear
        }
    fs::path file = dir.path / "page.pdf";
    write_file(file, output::encode_pdf(share(im)));
    // run() leaves this untouched if the command cannot be started, so -1 then fails the check.
    int st = -1;
    std::string check = run("qpdf --check " + quote(file) + " 2>&1", &st);
    EXPECT_EQ(st, 0) << check;
    std::string info = run("pdfinfo " + quote(file) + " 2>&1");
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;

    run("pdftoppm -r 72 -png " + quote(file) + " " + quote(dir.path / "r"));
    // pdftoppm adds the page number to the prefix, so the file is found by its extension.
    fs::path png;
    for (const auto& e : fs::directory_iterator(dir.path))
        if (e.path().extension() == ".png") png = e.path();
    Decoded d = pil_decode(png);
    ASSERT_TRUE(d.ok) << d.format;
    ASSERT_EQ(d.width, 842u);
    ASSERT_EQ(d.height, 596u);
    // Page 841.89 x 595.28; picture 60 x 30 at (390.95, 282.64) from the
    // bottom: top-left pixel about (391, 283) from the top.
    auto at = [&](std::uint32_t x, std::uint32_t y) { return d.rgba.data() + (std::size_t(y) * d.width + x) * 4; };
    // The picture's halves meet near x 421 and y 298; the probes stay clear of these edges, where
    // rendering may blend. Red is 200 * 128/255 + 127 = 227.
    struct { std::uint32_t x, y; int r, g, b; } probes[] = {
        {405, 290, 227, 127, 127},  // half-transparent red over white
        {435, 290, 0, 0, 160},      // opaque blue
        {435, 305, 255, 255, 255},  // clear: white
        {100, 100, 255, 255, 255},  // margin
    };
    for (const auto& p : probes) {
        const std::uint8_t* px = at(p.x, p.y);
        EXPECT_NEAR(px[0], p.r, 3) << p.x << "," << p.y;
        EXPECT_NEAR(px[1], p.g, 3) << p.x << "," << p.y;
        EXPECT_NEAR(px[2], p.b, 3) << p.x << "," << p.y;
    }
}

}  // namespace
