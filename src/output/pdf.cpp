// The one-page PDF: the picture centred on an A4 page, 1 cm margins, never
// larger than 0.75 point a pixel. Numbers are written with to_chars so the
// file never depends on the process locale.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#include <zlib.h>

#include "output/output.h"

namespace output {

namespace {

// The buffer has room for the largest float, which takes 39 digits before the point. 0.5 gives
// "0.50".
std::string two_decimals(float v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

void append(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

}  // namespace

// An object's number is its place in `offsets`, so the first call writes object 1. References such
// as "2 0 R" are fixed text, and the calls must keep their order.
void pdf_object(std::vector<std::size_t>& offsets, std::vector<std::uint8_t>& out, std::string_view body) {
    offsets.push_back(out.size());
    append(out, std::to_string(offsets.size()) + " 0 obj\n");
    append(out, body);
    append(out, "\nendobj\n");
}

// Writes five objects in a fixed order: catalogue, page list, page, drawing commands, picture. A
// null or empty image is replaced by a single white pixel.
std::vector<std::uint8_t> encode_pdf(const SharedImage& image) {
    static const Image empty(1, 1, {255, 255, 255, 255});
    const Image& im = image && image->width > 0 && image->height > 0 ? *image : empty;
    const std::uint32_t w = im.width, h = im.height;
    const std::size_t n = std::size_t(w) * h;

    // Colour data: as is when opaque, else every pixel over white.
    std::vector<std::uint8_t> rgb(n * 3);
    const std::uint8_t* px = im.pixels.data();
    bool opaque = true;
    for (std::size_t i = 0; i < n && opaque; ++i) opaque = px[i * 4 + 3] == 255;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = px + i * 4;
        for (int c = 0; c < 3; ++c) {
            unsigned a = p[3];
            // Adding 127 rounds to the nearest value: black at alpha 128 gives (0 + 32385 + 127) /
            // 255 = 127.
            rgb[i * 3 + c] = opaque ? p[c] : std::uint8_t((p[c] * a + 255 * (255 - a) + 127) / 255);
        }
    }
    // Room for the worst case. `zlen` goes in as the buffer's size and comes back as the
    // compressed size.
    uLongf zlen = compressBound(uLong(rgb.size()));
    std::vector<std::uint8_t> z(zlen);
    if (compress2(z.data(), &zlen, rgb.data(), uLong(rgb.size()), 1) != Z_OK) zlen = 0;
    z.resize(zlen);

    // Placement in single precision.
    const bool landscape = w > h;
    const float W = landscape ? 841.89f : 595.28f;
    const float H = landscape ? 595.28f : 841.89f;
    // 56.7 points are the two margins together. A 4000 × 2000 picture gets min(0.196, 0.269), so
    // its width decides; a 100 × 100 one is held at 0.75 and comes out 75 points wide.
    float s = std::min((W - 56.7f) / float(w), (H - 56.7f) / float(h));
    s = std::min(s, 0.75f);
    const float dw = s * float(w), dh = s * float(h);
    const float x = (W - dw) / 2.0f, y = (H - dh) / 2.0f;

    std::vector<std::uint8_t> out;
    out.reserve(z.size() + 1024);
    std::vector<std::size_t> offsets;
    // The bytes above 127 in the second line mark the file as binary for programs that would
    // otherwise treat it as text.
    append(out, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    pdf_object(offsets, out, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf_object(offsets, out, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf_object(offsets, out,
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + two_decimals(W) + " " + two_decimals(H) +
                   "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
    // PDF draws an image into a unit square; this matrix scales it to dw × dh and moves its lower
    // left corner to x, y.
    std::string content = "q " + two_decimals(dw) + " 0 0 " + two_decimals(dh) + " " + two_decimals(x) + " " +
                          two_decimals(y) + " cm /Im0 Do Q\n";
    pdf_object(offsets, out, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    // Written by hand because its body is binary. The offset must still be recorded before the
    // header, and the object must stay the fifth, as the page refers to "5 0 R".
    offsets.push_back(out.size());
    append(out, "5 0 obj\n<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                    std::to_string(h) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                    std::to_string(z.size()) + " >>\nstream\n");
    out.insert(out.end(), z.begin(), z.end());
    append(out, "\nendstream\nendobj\n");

    // Taken before the table is written, since startxref must give the position of the word
    // "xref".
    const std::size_t xref = out.size();
    // The count is one higher than the number of objects because entry 0 heads the list of free
    // ones.
    append(out, "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n");
    for (std::size_t off : offsets) {
        char line[32];
        // Each entry must be exactly 20 bytes, so the space before the line feed is needed.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        append(out, line);
    }
    append(out, "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
                    std::to_string(xref) + "\n%%EOF\n");
    return out;
}

}  // namespace output
