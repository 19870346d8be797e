// Every encoder is read back by an independent decoder (PIL, tiffinfo), and
// the decoders are fed damaged and forged files.

#include <gtest/gtest.h>
#include <malloc.h>
#include <zlib.h>

#include <algorithm>

#include "output/image_codec.h"
#include "test_support.h"

using namespace testing_output;

namespace {

// One lossless format for the parameterised test below, where a round trip must give back equal
// pixels rather than merely similar ones.
struct ExactCase {
    OutputFormat format;
    // Serves three purposes: the extension of the temporary file, the suffix of the test's name
    // and the text printed for the parameter.
    const char* ext;
    // The name PIL reports after recognising the content, so a file of the right extension but the
    // wrong format fails.
    const char* pil_format;
};

// Encodes `im` into `file`; the bytes, empty on a failure.
std::vector<std::uint8_t> encode_to(const fs::path& file, const Image& im, OutputFormat f, std::uint8_t q = 80) {
    // Callers that pass no quality get 80. Of the formats tested here, the JPEG tests are the ones
    // that vary it.
    auto bytes = output::encode_image(im, f, q);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().detail);
    // EXPECT_TRUE records a failure without stopping, so this return keeps the dereferences below
    // from touching a missing value. Callers then stop on the empty vector with ASSERT_FALSE.
    if (!bytes) return {};
    write_file(file, *bytes);
    return *bytes;
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as ExactCase. Without it a failing case is printed as the raw bytes of the struct.
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.ext; }

// Empty because each test makes its own folder and picture; the class just ties the parameter type
// to the suite's name.
class ExactFormats : public ::testing::TestWithParam<ExactCase> {};

// Reads one encoded file back twice. PIL catches a mistake that the encoder and our decoder share
// and that would cancel out in our own round trip, while the second reading checks our decoder on
// the same bytes.
TEST_P(ExactFormats, IndependentDecoderGivesSameRgba) {
    const auto& c = GetParam();
    TempDir dir;
    Image im = alpha_picture(67, 41);  // odd width: row padding and strides show
    fs::path file = dir.path / (std::string("x.") + c.ext);
    auto bytes = encode_to(file, im, c.format);
    ASSERT_FALSE(bytes.empty());
    Decoded d = pil_decode(file);
    ASSERT_TRUE(d.ok) << d.format;
    EXPECT_EQ(d.format, c.pil_format);
    EXPECT_EQ(d.width, im.width);
    EXPECT_EQ(d.height, im.height);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print the vectors, here 67 * 41 *
    // 4 = 10988 bytes each.
    EXPECT_TRUE(d.rgba == im.pixels) << "pixels differ";
    auto back = output::decode_image(bytes);
    ASSERT_TRUE(back) << back.error().detail;
    EXPECT_TRUE(back->pixels == im.pixels);
}

// The lambda turns the extension into the test's suffix, as in
// Codec/ExactFormats.IndependentDecoderGivesSameRgba/png. Suffixes must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Codec, ExactFormats,
                         ::testing::Values(ExactCase{OutputFormat::Png, "png", "PNG"},
                                           ExactCase{OutputFormat::Bmp, "bmp", "BMP"},
                                           ExactCase{OutputFormat::Tiff, "tiff", "TIFF"}),
                         [](const auto& info) { return std::string(info.param.ext); });

TEST(Codec, PngUsesSubFilterOnEveryRow) {
    TempDir dir;
    Image im = screen_picture(120, 50);
    fs::path file = dir.path / "x.png";
    auto bytes = encode_to(file, im, OutputFormat::Png);
    ASSERT_FALSE(bytes.empty());
    // The script walks the chunks itself, since PIL would hide the filter bytes. It starts behind
    // the 8-byte signature and steps 12 + n per chunk: length, type, n data bytes and CRC. Each
    // inflated row is one filter byte and w * 4 pixel bytes, so for width 120 the filter bytes sit
    // at 0, 481, 962 and so on.
    std::string script =
        "import sys,zlib,struct\nd=open(sys.argv[1],'rb').read()\np=8\nidat=b''\n"
        "while p<len(d):\n n,t=struct.unpack('>I4s',d[p:p+8]);\n if t==b'IDAT': idat+=d[p+8:p+8+n]\n"
        " if t==b'IHDR': w,h=struct.unpack('>II',d[p+8:p+16])\n p+=12+n\n"
        "raw=zlib.decompress(idat)\nst=w*4+1\nprint(set(raw[i*st] for i in range(h)))\n";
    // Filter type 1 is Sub. The script prints the set of types found, so a single row with another
    // filter adds a member and breaks the match.
    EXPECT_EQ(run("/usr/bin/python3 -c " + quote(script) + " " + quote(file)), "{1}\n");
}

// The PNG writer cuts the rows into bands deflated apart. Whatever the count,
// the file must be one strict zlib stream (Python's zlib checks the blocks'
// joins and the Adler-32), every chunk CRC right, every row Sub-filtered,
// and PIL and libpng must read the pixels of one band.
TEST(Codec, PngBandsJoinIntoOneValidStream) {
    struct BandCase {
        std::uint32_t w, h;
        unsigned bands;  // 0: the size rule's count
    };
    // The extremes matter most: more bands than rows (1 row in 4 or 8 bands, 41 rows in 64), rows
    // of one pixel, and a single row of 16384 * 4 + 1 = 65537 bytes. Rows that do not divide
    // evenly are covered too, such as 129 in 5 bands or 700 in 13.
    const BandCase cases[] = {
        {1, 1, 1},    {1, 1, 4},     {16384, 1, 1}, {16384, 1, 8}, {1, 301, 1},   {1, 301, 7},   {67, 41, 1},
        {67, 41, 2},  {67, 41, 3},   {67, 41, 64},  {333, 129, 5}, {1021, 700, 0}, {1021, 700, 13},
    };
    TempDir dir;
    std::string files;
    std::vector<Image> pictures;
    // The index names the file and also finds the picture and the case again after the Python run,
    // so the three lists must stay in step.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const BandCase& c = cases[i];
        Image im = alpha_picture(c.w, c.h);
        if (c.w > 300) {  // flat stretches too, so that matches reach across a band's rows
            Image flat = screen_picture(c.w, c.h);
            // Replaces the even rows and leaves the odd ones as alpha_picture drew them. In the
            // 16384 x 1 cases row 0 is the whole picture, so nothing of the first drawing remains.
            for (std::uint32_t y = 0; y < c.h; y += 2) std::copy(flat.row(y), flat.row(y) + c.w * 4, im.row(y));
        }
        auto bytes = output::encode_png(im, c.bands);
        ASSERT_TRUE(bytes) << bytes.error().detail;
        auto back = output::decode_image(*bytes);
        ASSERT_TRUE(back) << c.w << "x" << c.h << " bands " << c.bands << ": " << back.error().detail;
        EXPECT_TRUE(back->pixels == im.pixels) << c.w << "x" << c.h << " bands " << c.bands;
        const fs::path file = dir.path / (std::to_string(i) + ".png");
        write_file(file, *bytes);
        files += " " + quote(file);
        // Moved, not copied, so this has to follow the last use of im in the loop. The pixels are
        // needed again once PIL has written its .rgba files.
        pictures.push_back(std::move(im));
    }
    // z.eof shows that the stream reached its end with a matching checksum, and unused_data that
    // nothing follows it. The length test finds lost or doubled rows where two bands meet. PIL's
    // pixels go to a file beside the picture, which the test compares afterwards.
    const std::string script =
        "import sys,zlib,struct\nfrom PIL import Image\n"
        "for f in sys.argv[1:]:\n"
        " d=open(f,'rb').read(); p=8; idat=b''; bad=[]\n"
        " while p<len(d):\n"
        "  n,t=struct.unpack('>I4s',d[p:p+8]); body=d[p+8:p+8+n]\n"
        "  if struct.unpack('>I',d[p+8+n:p+12+n])[0]!=zlib.crc32(t+body): bad.append(t)\n"
        "  if t==b'IDAT': idat+=body\n"
        "  if t==b'IHDR': w,h=struct.unpack('>II',body[:8])\n"
        "  p+=12+n\n"
        " z=zlib.decompressobj(); raw=z.decompress(idat); st=w*4+1\n"
        " ok=z.eof and not z.unused_data and len(raw)==st*h and set(raw[i*st] for i in range(h))=={1} and not bad\n"
        " open(f+'.rgba','wb').write(Image.open(f).convert('RGBA').tobytes())\n"
        " print(f.rsplit('/',1)[1], 'ok' if ok else 'BAD crc=%s eof=%s len=%d' % (bad, z.eof, len(raw)))\n";
    // One Python process reads the whole list, which saves starting one per case. With stderr
    // joined in, a traceback shows up in the comparison with the wanted text.
    const std::string out = run("/usr/bin/python3 -c " + quote(script) + files + " 2>&1");
    // One line per file in argument order, so a script that dies halfway fails too, because its
    // later lines are absent.
    std::string want;
    for (std::size_t i = 0; i < std::size(cases); ++i) want += std::to_string(i) + ".png ok\n";
    EXPECT_EQ(out, want);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(read_file(dir.path / (std::to_string(i) + ".png.rgba")) == pictures[i].pixels)
            << "PIL reads other pixels: " << cases[i].w << "x" << cases[i].h << " bands " << cases[i].bands;
}

// Asks tiffinfo for the tags, because a pixel comparison would pass just as well for an
// uncompressed file.
TEST(Codec, TiffIsLzwWithHorizontalPredictor) {
    TempDir dir;
    fs::path file = dir.path / "x.tiff";
    auto bytes = encode_to(file, screen_picture(300, 200), OutputFormat::Tiff);
    ASSERT_FALSE(bytes.empty());
    std::string info = run("tiffinfo " + quote(file) + " 2>&1");
    EXPECT_NE(info.find("Compression Scheme: LZW"), std::string::npos) << info;
    EXPECT_NE(info.find("Predictor: horizontal differencing"), std::string::npos) << info;
    // Unassociated alpha tells readers that the colours are not multiplied by alpha. With the
    // other tag a reader could divide them by alpha and change half-transparent pixels.
    EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info;
}

TEST(Codec, JpegDropsAlphaAndKeepsQuality) {
    TempDir dir;
    Image im = screen_picture(640, 400);
    fs::path file = dir.path / "x.jpg";
    auto bytes = encode_to(file, im, OutputFormat::Jpg, 80);
    ASSERT_FALSE(bytes.empty());
    Decoded d = pil_decode(file);
    ASSERT_TRUE(d.ok) << d.format;
    EXPECT_EQ(d.format, "JPEG");
    EXPECT_EQ(d.mode, "RGB");
    EXPECT_EQ(d.width, 640u);
    EXPECT_EQ(d.height, 400u);
    // JPEG is lossy, so closeness is measured as a signal-to-noise ratio over the colours instead
    // of testing for equality.
    EXPECT_GE(psnr_rgb(d.rgba, im.pixels), 30.0);

    // Transparent pixels keep their colour: nothing is blended in.
    Image clear(32, 32);
    // Alpha 0 is the strongest test of blending: over black this pixel would come out as 0, 0, 0
    // and over white as 255, 255, 255, both far from 200, 30, 90.
    for (std::size_t i = 0; i < clear.pixels.size(); i += 4) {
        clear.pixels[i] = 200; clear.pixels[i + 1] = 30; clear.pixels[i + 2] = 90; clear.pixels[i + 3] = 0;
    }
    auto cb = output::encode_image(clear, OutputFormat::Jpg, 90);
    ASSERT_TRUE(cb);
    auto back = output::decode_image(*cb);
    ASSERT_TRUE(back);
    // The picture is one flat colour, so there is no detail to lose, and a margin of 3 is left for
    // rounding in the colour conversion and quantisation.
    EXPECT_NEAR(back->pixels[0], 200, 3);
    EXPECT_NEAR(back->pixels[1], 30, 3);
    EXPECT_NEAR(back->pixels[2], 90, 3);
    // JPEG stores no alpha, so the decoder has to fill in opaque for the RGBA result.
    EXPECT_EQ(back->pixels[3], 255);
}

// Quality 0 has to act as 1 and 255 as 100, byte for byte.
TEST(Codec, JpegQualityIsClamped) {
    Image im = photo_picture(64, 64);
    auto q0 = output::encode_image(im, OutputFormat::Jpg, 0);
    auto q1 = output::encode_image(im, OutputFormat::Jpg, 1);
    auto q100 = output::encode_image(im, OutputFormat::Jpg, 100);
    auto q255 = output::encode_image(im, OutputFormat::Jpg, 255);
    ASSERT_TRUE(q0 && q1 && q100 && q255);
    EXPECT_TRUE(*q0 == *q1);
    EXPECT_TRUE(*q100 == *q255);
    // Guards the two equalities above, which an encoder that ignored the quality altogether would
    // also satisfy.
    EXPECT_LT(q1->size(), q100->size());
}

TEST(Codec, GifExactOnFlatColoursCloseOnPhotos) {
    TempDir dir;
    Image flat(200, 120);  // a handful of flat colours
    // Five colours fit easily in a GIF palette of at most 256, so no colour needs to be
    // approximated and the result can be compared exactly.
    const std::uint8_t colours[5][3] = {{236, 238, 242}, {20, 20, 24}, {52, 56, 64}, {200, 40, 40}, {30, 144, 255}};
    for (std::uint32_t y = 0; y < flat.height; ++y)
        for (std::uint32_t x = 0; x < flat.width; ++x) {
            // Tiles of 17 x 11 pixels, their colour index shifted by 3 per tile row. At x = 40, y
            // = 25 this is (2 + 2 * 3) % 5 = 3, the red entry.
            const auto* c = colours[(x / 17 + y / 11 * 3) % 5];
            std::uint8_t* p = flat.row(y) + x * 4;
            p[0] = c[0]; p[1] = c[1]; p[2] = c[2]; p[3] = 255;
        }
    fs::path f1 = dir.path / "flat.gif";
    auto fb = encode_to(f1, flat, OutputFormat::Gif);
    ASSERT_FALSE(fb.empty());
    Decoded d1 = pil_decode(f1);
    ASSERT_TRUE(d1.ok) << d1.format;
    EXPECT_EQ(d1.format, "GIF");
    EXPECT_TRUE(d1.rgba == flat.pixels);
    // The repetition count of an animated GIF lives in an application extension marked NETSCAPE,
    // so searching the raw bytes for that word is enough.
    std::string text(fb.begin(), fb.end());
    EXPECT_EQ(text.find("NETSCAPE"), std::string::npos) << "no repetition count";

    Image photo = photo_picture(320, 200);
    fs::path f2 = dir.path / "photo.gif";
    auto pb = encode_to(f2, photo, OutputFormat::Gif);
    ASSERT_FALSE(pb.empty());
    Decoded d2 = pil_decode(f2);
    ASSERT_TRUE(d2.ok) << d2.format;
    EXPECT_EQ(d2.width, 320u);
    // A photo has more colours than a palette holds, so here closeness is what counts.
    EXPECT_GE(psnr_rgb(d2.rgba, photo.pixels), 30.0);
    auto back = output::decode_image(pb);
    ASSERT_TRUE(back);
    // The loss happens while encoding. Reading a GIF is exact, so our decoder must agree with PIL
    // to the byte even on the photo.
    EXPECT_TRUE(back->pixels == d2.rgba);
}

// Files written by other programs: the decoders must agree with PIL.
TEST(Codec, DecodesCorpusLikePil) {
    struct Case { const char* name; int tolerance; };  // per premultiplied channel; -1: size only
    const Case cases[] = {{"rgba.webp", 0}, {"grey.jpg", 2}, {"cmyk.jpg", -1}, {"pal8.bmp", 0},
                          {"rgb24.bmp", 0}, {"mono.bmp", 0}, {"inter.gif", 0}, {"rgba16.png", 1},
                          {"tiled.tif", 2}};
    // SCOPED_TRACE adds the file's name to each failure inside the loop, including those that do
    // not print it themselves.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = fs::path(ORVANTA_SOURCE_DIR) / "tests/output/corpus" / c.name;
        auto ours = output::decode_image(read_file(file));
        ASSERT_TRUE(ours) << ours.error().detail;
        Decoded theirs = pil_decode(file);
        ASSERT_TRUE(theirs.ok);
        // Both sizes must match before the pixel loop, which uses one index for both buffers.
        ASSERT_EQ(ours->width, theirs.width);
        ASSERT_EQ(ours->height, theirs.height);
        if (c.tolerance < 0) continue;
        int worst = 0;
        for (std::size_t i = 0; i < ours->pixels.size(); i += 4) {
            int a1 = ours->pixels[i + 3], a2 = theirs.rgba[i + 3];
            // Alpha is compared by itself, because two black pixels of different opacity have
            // equal products below.
            worst = std::max(worst, std::abs(a1 - a2));
            // Colours are weighted by alpha so that the invisible colour of a transparent pixel
            // does not count: 200 * 0 and 0 * 0 agree. For opaque pixels the result is the plain
            // difference, as in |100 * 255 - 102 * 255| / 255 = 2. The integer division drops any
            // fraction.
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(ours->pixels[i + k] * a1 - theirs.rgba[i + k] * a2) / 255);
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

// Builds a PNG by hand with the given size and correct CRCs, so a decoder cannot refuse it for a
// bad checksum before it looks at the size.
std::vector<std::uint8_t> png_with_header(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG numbers are stored with the high byte first, hence the shifts of 24, 16, 8 and 0.
    auto be32 = [&](std::uint32_t v) { for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s)); };
    be32(w);
    be32(h);
    // The rest of the header: 8 bits per channel, colour type 6 for RGBA, the standard compression
    // and filter methods, and no interlacing.
    for (std::uint8_t v : {8, 6, 0, 0, 0}) b.push_back(v);
    // A chunk's CRC covers its type and data but not its length. It starts at 12, behind the
    // 8-byte signature and 4-byte length, and spans 4 + 13 = 17 bytes.
    be32(std::uint32_t(crc32(0, b.data() + 12, 17)));
    // A tiny IDAT so only the size can stop the decoder.
    std::vector<std::uint8_t> z(64);
    // Goes into compress as the room available and comes back as the length written, so it may be
    // used as the chunk's length only after the call.
    uLongf zl = z.size();
    std::uint8_t zero[4] = {};
    compress(z.data(), &zl, zero, 4);
    be32(std::uint32_t(zl));
    // Remembers where the chunk type begins, so that the CRC further down can cover the type and
    // the zl data bytes.
    std::size_t at = b.size();
    for (char c : std::string("IDAT")) b.push_back(std::uint8_t(c));
    b.insert(b.end(), z.begin(), z.begin() + long(zl));
    be32(std::uint32_t(crc32(0, b.data() + at, uInt(zl + 4))));
    return b;
}

TEST(Codec, DamagedFilesGiveClearErrors) {
    Image im = screen_picture(64, 48);
    auto png = *output::encode_image(im, OutputFormat::Png);
    auto jpg = *output::encode_image(im, OutputFormat::Jpg);
    auto gif = *output::encode_image(im, OutputFormat::Gif);
    auto tif = *output::encode_image(im, OutputFormat::Tiff);
    auto bmp = *output::encode_image(im, OutputFormat::Bmp);
    std::mt19937 rng(5);
    std::vector<std::uint8_t> noise(5000);
    for (auto& v : noise) v = std::uint8_t(rng());
    // Takes the vector by value, so cutting it leaves the valid file untouched for the cases that
    // follow.
    auto cut = [](std::vector<std::uint8_t> v, std::size_t n) { v.resize(n); return v; };
    std::vector<std::uint8_t> huge_bmp = bmp;
    // BMP keeps width at offset 18 and height at 22 as 32-bit numbers, low byte first, so 20000 =
    // 0x4E20 is written as 20 4E 00 00.
    huge_bmp[18] = 0x20; huge_bmp[19] = 0x4E; huge_bmp[20] = 0; huge_bmp[21] = 0;  // 20000 wide
    huge_bmp[22] = 0x20; huge_bmp[23] = 0x4E; huge_bmp[24] = 0; huge_bmp[25] = 0;  // 20000 high
    // Cut where its picture data begins: the library fails there without a
    // text of its own.
    std::size_t gif_frame = 13 + ((gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0);
    // The position starts behind the 13-byte header and the global colour table, if the flag bit
    // announces one; a size field of 7 means 3 << 8 = 768 bytes. Each extension is an introducer,
    // a label and sub-blocks led by their length, up to a length of 0, which the increment after
    // the inner loop steps over.
    while (gif[gif_frame] == 0x21) {  // extensions before the frame
        gif_frame += 2;
        while (gif[gif_frame] != 0) gif_frame += gif[gif_frame] + 1u;
        ++gif_frame;
    }
    // 0x2C opens an image descriptor of 10 bytes, so gif_frame + 10 cuts right behind it. The
    // assertion proves that the walk above landed there.
    ASSERT_EQ(gif[gif_frame], 0x2C);
    std::vector<std::uint8_t> huge_gif = gif;
    // The GIF canvas size is two 16-bit numbers, low byte first, at offsets 6 and 8. The frame
    // itself keeps its small size.
    huge_gif[6] = 0x20; huge_gif[7] = 0x4E; huge_gif[8] = 0x20; huge_gif[9] = 0x4E;

    struct Case { const char* name; std::vector<std::uint8_t> bytes; };
    const Case cases[] = {
        {"zero bytes", {}},
        {"random", noise},
        {"png truncated", cut(png, png.size() / 2)},
        {"png signature only", cut(png, 8)},
        {"png 20000 x 20000", png_with_header(20000, 20000)},
        {"jpeg truncated", cut(jpg, jpg.size() / 2)},
        {"gif truncated", cut(gif, gif.size() / 2)},
        {"gif cut before its picture data", cut(gif, gif_frame + 10)},
        {"gif 20000 x 20000", huge_gif},
        {"tiff truncated", cut(tif, 100)},
        {"bmp truncated", cut(bmp, bmp.size() - 10)},
        {"bmp 20000 x 20000", huge_bmp},
        {"webp header only", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}},
    };
    for (const auto& c : cases) {
        auto r = output::decode_image(c.bytes);
        EXPECT_FALSE(r) << c.name;
        // EXPECT_FALSE does not stop the loop, and error() may be asked for only when there is no
        // value.
        if (!r) {
            EXPECT_FALSE(r.error().detail.empty()) << c.name;
        }
    }
}

// The bytes of `file` as the PIL statement `save` (which writes sys.argv[1])
// made it; empty when it failed.
std::vector<std::uint8_t> pil_picture(const fs::path& file, const std::string& save) {
    // Starts as a failure, so the status reads as success only if run stores a 0.
    int st = -1;
    const std::string out =
        run("/usr/bin/python3 -c " + quote("import sys; from PIL import Image\n" + save) + " " + quote(file) + " 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    return st == 0 ? read_file(file) : std::vector<std::uint8_t>{};
}

// A progressive grey JPEG, `side` pixels square, of a DC scan and then
// `ac_scans` scans that carry no data.
std::vector<std::uint8_t> jpeg_of_empty_scans(std::uint16_t side, int ac_scans) {
    // Start of image, then a quantisation table segment of length 67: 2 for the length itself, 1
    // for the table's number and 64 entries, which are set to 1 on the next line.
    std::vector<std::uint8_t> b = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    b.insert(b.end(), 64, 1);
    const std::uint8_t hi = std::uint8_t(side >> 8), lo = std::uint8_t(side);
    // A progressive frame header: 8-bit samples, height, width and one component without
    // subsampling. The int() casts are needed because a braced list in a range-for must hold a
    // single type.
    for (std::uint8_t v : {0xFF, 0xC2, 0, 11, 8, int(hi), int(lo), int(hi), int(lo), 1, 1, 0x11, 0}) b.push_back(v);
    for (std::uint8_t table : {0x00, 0x10}) {  // one code, for symbol 0, in the DC and the AC table
        // Length 20 is 2 + 1 + 16 counts + 1 symbol. The first count gives one code of one bit;
        // the 16 zeros appended next are the other 15 counts and symbol 0 itself.
        for (std::uint8_t v : {0xFF, 0xC4, 0, 20, int(table), 1}) b.push_back(v);
        b.insert(b.end(), 16, 0);
    }
    // Writes a scan header for the one component, covering the coefficients first to last: 0 to 0
    // is the DC value, 1 to 63 the AC ones.
    auto scan = [&](std::uint8_t first, std::uint8_t last) {
        for (std::uint8_t v : {0xFF, 0xDA, 0, 8, 1, 1, 0, int(first), int(last), 0}) b.push_back(v);
    };
    scan(0, 0);
    // Symbol 0 has the single bit 0 as its code, so zero bytes mean "no difference" for block
    // after block. A side of 64 gives 8 * 8 = 64 blocks, well within these 128 bits.
    b.insert(b.end(), 16, 0);
    for (int i = 0; i < ac_scans; ++i) {
        scan(1, 63);
        b.push_back(0);
    }
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

// Each scan passes over the whole picture: a file of empty scans is refused
// past a count no encoder reaches (30 000 of them in 8192 x 8192, 330 kB,
// kept an open busy for two minutes), and a real progressive file still opens.
TEST(Codec, JpegOfEndlessScansIsRefused) {
    // The DC scan counts too: 1 + 499 = 500 scans is the largest number accepted, while the 600
    // below make 601.
    EXPECT_TRUE(output::decode_image(jpeg_of_empty_scans(64, 499)));
    auto many = output::decode_image(jpeg_of_empty_scans(64, 600));
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().detail, "JPEG: more than 500 scans");

    TempDir dir;
    const auto bytes = pil_picture(dir.path / "progressive.jpg",
                                   "Image.radial_gradient('L').convert('RGB').save(sys.argv[1], progressive=True)");
    ASSERT_FALSE(bytes.empty());
    auto progressive = output::decode_image(bytes);
    ASSERT_TRUE(progressive) << progressive.error().detail;
    // PIL's radial gradient is a fixed 256 x 256 picture.
    EXPECT_EQ(progressive->width, 256u);
}

// A brief mutation fuzz: flipped bytes and cuts of valid files of every
// format must never crash (run it under the sanitizer build).
TEST(Codec, MutatedFilesNeverCrash) {
    std::vector<std::vector<std::uint8_t>> seeds;
    Image im = alpha_picture(40, 30);
    for (auto f : {OutputFormat::Png, OutputFormat::Jpg, OutputFormat::Bmp, OutputFormat::Gif, OutputFormat::Tiff})
        seeds.push_back(*output::encode_image(im, f));
    // In name order, so that a failure repeats on every machine.
    std::vector<fs::path> corpus;
    for (const auto& entry : fs::directory_iterator(fs::path(ORVANTA_SOURCE_DIR) / "tests/output/corpus"))
        corpus.push_back(entry.path());
    std::sort(corpus.begin(), corpus.end());
    for (const auto& file : corpus) {
        seeds.push_back(read_file(file));
        // The loop below takes remainders by the size of a seed, which an empty one would turn
        // into a division by zero.
        ASSERT_FALSE(seeds.back().empty()) << file;
    }
    // A fixed seed makes the same mutations in each run, so a failing round can be repeated.
    std::mt19937 rng(1234);
    int decoded = 0;
    for (int round = 0; round < 1500; ++round) {
        // Copies the seed, as the damage must not pile up from round to round. The seeds are taken
        // in turn, so each gets its share of the 1500 rounds.
        auto b = seeds[std::size_t(round) % seeds.size()];
        int flips = 1 + int(rng() % 8);
        for (int k = 0; k < flips; ++k) b[rng() % b.size()] = std::uint8_t(rng());
        // About one file in four is also cut. The remainder lies below the current size and can be
        // 0, so empty input may occur as well.
        if (rng() % 4 == 0) b.resize(rng() % b.size());
        auto r = output::decode_image(b);
        if (r) {
            ++decoded;
            // Damage may still decode, and then the buffer has to match the stated size. Widening
            // the width first keeps the product from overflowing 32 bits.
            EXPECT_EQ(r->pixels.size(), std::size_t(r->width) * r->height * 4);
        }
    }
    // If each mutated file were refused, the size check above would never run and the test would
    // prove little.
    EXPECT_GT(decoded, 0);
}

// A CMYK file that fails after its rows were read (a second frame header
// where its end belongs) is refused and keeps nothing: each such open of a
// wide picture used to leave its row buffer behind. The sanitizer build's
// leak check sees the same.
TEST(Codec, FailedCmykJpegKeepsNoMemory) {
    TempDir dir;
    std::vector<std::uint8_t> bytes = pil_picture(
        dir.path / "cmyk.jpg", "Image.linear_gradient('L').resize((4000, 8)).convert('CMYK').save(sys.argv[1])");
    ASSERT_FALSE(bytes.empty());
    // The undamaged file has to open first; otherwise the refusal below could have another cause
    // than the added header.
    auto whole = output::decode_image(bytes);
    ASSERT_TRUE(whole) << whole.error().detail;
    ASSERT_EQ(whole->width, 4000u);
    // Makes sure that the last two bytes are the end marker FF D9 before they are cut off to make
    // room for the second header.
    ASSERT_TRUE(bytes.size() > 2 && bytes[bytes.size() - 2] == 0xFF && bytes.back() == 0xD9);
    bytes.resize(bytes.size() - 2);
    // The new header repeats the picture's own measures, height 0x0008 = 8 and width 0x0FA0 =
    // 4000, with 4 components, and the end marker follows it again.
    for (std::uint8_t b : {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x0F, 0xA0, 0x04, 0x01, 0x11, 0x00, 0x02, 0x11,
                           0x00, 0x03, 0x11, 0x00, 0x04, 0x11, 0x00, 0xFF, 0xD9})
        bytes.push_back(b);
    // This open comes before the measurement, so memory that is set up once and then kept is not
    // counted as growth.
    auto first = output::decode_image(bytes);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().detail.starts_with("JPEG: ")) << first.error().detail;

    // uordblks is the number of bytes malloc has handed out and not yet got back.
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 400; ++i) ASSERT_FALSE(output::decode_image(bytes));
    const std::size_t after = mallinfo2().uordblks;
    // The limit allows about 163 bytes per open for noise in the heap. A single row of 4000 CMYK
    // pixels is 16000 bytes, so 400 kept rows would come to 6.4 MB.
    EXPECT_LT(after, before + 64 * 1024) << "400 failed opens kept " << (after - before) << " bytes";
}

TEST(Codec, EmptyPictureIsRefused) {
    // Each encoder is asked separately, since a size of zero could pass in one format and fail in
    // another.
    for (auto f : {OutputFormat::Png, OutputFormat::Jpg, OutputFormat::Bmp, OutputFormat::Gif, OutputFormat::Tiff})
        EXPECT_FALSE(output::encode_image(Image{}, f));
}

}  // namespace
