// Image encoders and decoders.
//
// [SECTION] limits and helpers
// [SECTION] PNG (ours on zlib, libpng for reading)
// [SECTION] JPEG (libjpeg-turbo)
// [SECTION] BMP (ours)
// [SECTION] GIF (giflib, NeuQuant palette)
// [SECTION] TIFF (libtiff)
// [SECTION] WebP (libwebp, decoding only)
// [SECTION] entry points
//
// The C libraries report errors through longjmp or callbacks; each wrapper
// keeps its C++ objects outside the jumped-over frame.

#include "output/image_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <zlib.h>
#include <tiffio.h>
#include <webp/decode.h>

#include "output/neuquant.h"
#include "core/os_error.h"
#include "core/threads.h"

namespace output {

namespace {

// [SECTION] limits and helpers

// A picture larger than this is refused before anything is allocated, so a
// forged header (20000 x 20000 and up) is a clear error, not an abort.
constexpr std::uint64_t MAX_PIXELS = 128ull * 1024 * 1024;
// Both sides must pass this as well as the pixel count. A picture of 65535 x 2048 is 134,215,680
// pixels and fits under MAX_PIXELS; 65535 x 2049 does not.
constexpr std::uint32_t MAX_SIDE = 65535;

Error decode_error(std::string detail) { return make_error("", std::move(detail)); }

// The sides come in as 64-bit values and are tested before the product, so `w * h` is at most
// 65535 squared and cannot wrap. `what` names the format in the error. The JPEG decoder repeats
// these tests itself, because this function builds C++ objects and that one may be left by
// longjmp.
Result<Image> checked_canvas(std::uint64_t w, std::uint64_t h, const char* what) {
    if (w == 0 || h == 0) return decode_error(std::string(what) + ": empty picture");
    if (w > MAX_SIDE || h > MAX_SIDE || w * h > MAX_PIXELS)
        return decode_error(std::string(what) + ": picture too large (" + std::to_string(w) + " x " +
                            std::to_string(h) + ")");
    return Image(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
}

// The pixel buffer must be exactly four bytes per pixel. The encoders walk `im.row(y)` without
// further checks and rely on this; encode_image tests it once for all of them, and encode_png
// again for direct callers.
bool valid_image(const Image& im) {
    return im.width > 0 && im.height > 0 && im.pixels.size() == std::size_t(im.width) * im.height * 4;
}

// Low byte first, with the bits above 16 dropped: 0x1234 is appended as 34 12.
void put_u16le(std::vector<std::uint8_t>& o, std::uint32_t v) {
    o.push_back(std::uint8_t(v));
    o.push_back(std::uint8_t(v >> 8));
}
void put_u32le(std::vector<std::uint8_t>& o, std::uint32_t v) {
    put_u16le(o, v & 0xFFFF);
    put_u16le(o, v >> 16);
}
// Neither reader checks bounds: the caller must already know that two or four bytes are there.
std::uint32_t get_u16le(const std::uint8_t* p) { return p[0] | (std::uint32_t(p[1]) << 8); }
std::uint32_t get_u32le(const std::uint8_t* p) { return get_u16le(p) | (get_u16le(p + 2) << 16); }

// [SECTION] PNG (ours on zlib, libpng for reading)

void put_u32be(std::vector<std::uint8_t>& o, std::uint32_t v) {
    // PNG stores its integers high byte first, the reverse of the BMP helpers above.
    const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    o.insert(o.end(), b, b + 4);
}

// Appends one chunk: length, type, data, CRC of type and data.
void put_chunk(std::vector<std::uint8_t>& o, const char type[4], const std::uint8_t* data, std::size_t n) {
    put_u32be(o, std::uint32_t(n));
    // Taken after the length is written, since the CRC covers the type and the data but not the
    // length.
    const std::size_t at = o.size();
    o.insert(o.end(), type, type + 4);
    // IEND comes here with a null pointer and no data, so the pointer is only used when there are
    // bytes.
    if (n) o.insert(o.end(), data, data + n);
    put_u32be(o, std::uint32_t(crc32_z(0, o.data() + at, n + 4)));
}

// Filter byte 1, then each byte minus the one four before it (the pixel to
// its left); the first pixel stays as it is.
void sub_filter_row(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes) {
    *out++ = 1;
    // `out` has moved past the filter byte, so out[i] now belongs to in[i]. The caller must
    // provide room for `bytes` + 1.
    std::size_t i = 0;
    for (; i < std::min<std::size_t>(bytes, 4); ++i) out[i] = in[i];
#if defined(__SSE2__)
    // Sixteen bytes at once are possible because the left neighbour is read from the unfiltered
    // input, never from a result just written. The loop starts at 4, so `in + i - 4` stays inside
    // the row.
    for (; i + 16 <= bytes; i += 16) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - 4));
        // The subtraction wraps modulo 256, as the PNG filter requires: 10 - 250 is stored as 16,
        // and the reader gets 10 back by adding 250.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(cur, left));
    }
#endif
    // Takes what is left after the 16-byte steps, or the whole row after its first pixel where
    // SSE2 is not available.
    for (; i < bytes; ++i) out[i] = std::uint8_t(in[i] - in[i - 4]);
}

// One band of rows filtered and deflated on its own: a raw deflate stream
// that ends on a byte boundary with a sync flush (or with the final block
// for the last band), so that the bands laid end to end are one stream.
struct PngBand {
    std::vector<std::uint8_t> deflated;
    // 1 is the Adler-32 of no bytes at all, the starting value adler32_z needs.
    uLong adler = 1;  // of the band's filtered bytes
    // adler32_combine needs the length of the second part as well as its checksum, so the count is
    // kept beside it.
    std::size_t filtered = 0;
    // Stays false on every early way out of deflate_band; encode_png gives up when it finds one
    // band like that.
    bool ok = false;
};

// Compresses rows y0 up to but not including y1 into `band`. It only reads the picture and writes
// nothing but its own band, so calls for different bands need no lock. A failed allocation is
// caught here and turned into `ok` = false instead of leaving through the code that runs the
// bands.
void deflate_band(const Image& im, std::uint32_t y0, std::uint32_t y1, bool last, PngBand& band) try {
    // Zeroed, so zlib uses its own allocator. The window value of -15 below asks for raw deflate
    // with a 32 KB window and no zlib header or checksum; encode_png writes those once around all
    // the bands.
    z_stream z{};
    // The fast setting; Z_FILTERED is what suits filtered rows.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return;
    // `stride` counts the filter byte in front of each row.
    const std::size_t row_bytes = std::size_t(im.width) * 4, stride = row_bytes + 1;
    // Rows are filtered a batch of about 64 KB at a time, for fewer deflate calls.
    const std::size_t batch_rows = std::max<std::size_t>(1, (std::size_t(64) << 10) / stride);
    // For a width of 1000 the stride is 4001, so a batch holds 65536 / 4001 = 16 rows. A row
    // longer than 64 KB gets a batch of its own.
    std::vector<std::uint8_t> batch(batch_rows * stride);
    // A first guess of a quarter of the filtered size. The minimum matters too: `pump` grows the
    // buffer by doubling, and doubling an empty one would leave it empty.
    band.deflated.resize(std::max<std::size_t>(std::size_t(y1 - y0) * stride / 4, 4096));
    std::size_t used = 0;
    int status = Z_OK;
    // Feeds the current batch to deflate until the input is used up and a call leaves output space
    // over. A call that fills the space exactly may hold more back, so it is repeated. With
    // Z_FINISH the loop goes on until the status becomes Z_STREAM_END.
    const auto pump = [&](int flush) {
        do {
            // Growing may move the buffer, so next_out is worked out again from `used` after it,
            // on every round.
            if (used == band.deflated.size()) band.deflated.resize(band.deflated.size() * 2);
            z.next_out = band.deflated.data() + used;
            z.avail_out = uInt(std::min<std::size_t>(band.deflated.size() - used, UINT32_MAX));
            const uInt room = z.avail_out;
            status = deflate(&z, flush);
            if (status == Z_BUF_ERROR) status = Z_OK;  // no progress this call: not an error
            // What this call wrote is the space it was offered less the space it left. The offer
            // is capped at 32 bits, so it can be smaller than the rest of the buffer.
            used += room - z.avail_out;
        } while (status == Z_OK && (z.avail_in > 0 || z.avail_out == 0 || (flush == Z_FINISH)));
    };
    // `y` advances inside the body, by a whole batch; a deflate error ends the loop early and
    // shows up in `ok`.
    for (std::uint32_t y = y0; y < y1 && status == Z_OK;) {
        const std::uint32_t n = std::uint32_t(std::min<std::size_t>(batch_rows, y1 - y));
        for (std::uint32_t k = 0; k < n; ++k) sub_filter_row(im.row(y + k), batch.data() + k * stride, row_bytes);
        const std::size_t bytes = n * stride;
        // The checksum is over the filtered bytes, filter bytes included, because those are what a
        // reader gets when it inflates the stream.
        band.adler = adler32_z(band.adler, batch.data(), bytes);
        band.filtered += bytes;
        z.next_in = batch.data();
        z.avail_in = uInt(bytes);
        y += n;
        // `y` has already moved on, so `y < y1` means more batches follow. The closing batch of a
        // band is sync flushed to end on a byte boundary; without that the next band's first bits
        // would be misread. Only the closing batch of the last band may write the final block,
        // since a reader stops there.
        pump(y < y1 ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
    }
    deflateEnd(&z);
    // Cuts off the unused tail, as encode_png takes the vector's size for the length of the
    // stream.
    band.deflated.resize(used);
    // Success looks different by band: the last one must have reached the end of the stream, the
    // others must merely be free of errors.
    band.ok = last ? status == Z_STREAM_END : status == Z_OK;
} catch (const std::bad_alloc&) {
    band.ok = false;  // the zlib state is leaked with the failure; only a full heap gets here
}

// Bands of at least this many filtered bytes: each costs a flush and a
// fresh start of the compressor's window, a few hundred bytes of output.
constexpr std::size_t kPngBandBytes = std::size_t(1) << 20;

// A 1920 x 1080 picture has 7681 * 1080 = 8,295,480 filtered bytes, which allows 7 bands of 1 MiB
// or more. On one worker the processor limit then cuts that to 4. There are never more bands than
// rows.
unsigned png_bands_for(const Image& im) {
    const std::size_t raw = (std::size_t(im.width) * 4 + 1) * im.height;
    const std::size_t by_size = std::max<std::size_t>(raw / kPngBandBytes, 1);
    // More bands than processors: a helper busy elsewhere leaves fewer to wait for.
    return unsigned(std::min<std::size_t>({by_size, std::size_t(core::worker_count()) * 4, im.height}));
}

}  // namespace

// Bands are filtered and deflated separately, then joined into one zlib stream and cut into IDAT
// chunks. `bands` = 0 lets the size and the processors decide. The number changes the compressed
// bytes but not the picture they decode to.
Result<std::vector<std::uint8_t>> encode_png(const Image& im, unsigned bands) {
    if (!valid_image(im)) return make_error("", "empty or malformed picture");
    if (bands == 0) bands = png_bands_for(im);
    // Guarantees at least one row per band. valid_image has ruled out a height of 0, which would
    // put clamp's limits in the wrong order.
    bands = std::clamp<unsigned>(bands, 1, im.height);
    // Sized before the work starts, so each call can hold a reference to its own element.
    std::vector<PngBand> parts(bands);
    core::run_bands(bands, [&](unsigned k) {
        // Each band starts where the one before it ends, so no row is lost or done twice: 10 rows
        // in 3 bands give 0-3, 3-6 and 6-10. The product is 64-bit so that it cannot wrap.
        const std::uint32_t y0 = std::uint32_t(std::uint64_t(im.height) * k / bands);
        const std::uint32_t y1 = std::uint32_t(std::uint64_t(im.height) * (k + 1) / bands);
        deflate_band(im, y0, y1, k + 1 == bands, parts[k]);
    });
    std::size_t total = 0;
    uLong adler = 1;
    for (const PngBand& b : parts) {
        if (!b.ok) return make_error("", "PNG: out of memory");
        total += b.deflated.size();
        // Gives the checksum of the joined bytes without reading them again. It depends on the
        // order, so the bands must be taken from top to bottom.
        adler = adler32_combine(adler, b.adler, z_off_t(b.filtered));
    }
    // IDAT chunks stay well below the format's 2^31 - 1 bytes each.
    constexpr std::size_t kChunk = std::size_t(1) << 30;
    std::vector<std::uint8_t> out;
    // Each chunk costs 12 bytes for length, type and CRC. The fixed 64 cover the signature (8),
    // IHDR (25), IEND (12) and the zlib header and trailer (6), 51 in all, with room for one more
    // IDAT frame if those 6 bytes spill into a new chunk.
    out.reserve(total + 64 + 12 * (total / kChunk + 1));
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);
    std::vector<std::uint8_t> ihdr;
    put_u32be(ihdr, im.width);
    put_u32be(ihdr, im.height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filtering, no interlace
    put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
    // The zlib stream: header, the bands end to end, Adler-32 of all filtered bytes.
    static constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};  // 32 KB window, fastest level
    // The zlib trailer is stored high byte first.
    std::uint8_t trailer[4] = {std::uint8_t(adler >> 24), std::uint8_t(adler >> 16), std::uint8_t(adler >> 8),
                               std::uint8_t(adler)};
    // Only views: the header, the bands and the trailer are copied once, straight into `out`.
    // `parts` and `trailer` must therefore stay alive and unchanged until the loop below is done.
    std::vector<std::span<const std::uint8_t>> stream{{kZlibHeader, 2}};
    for (const PngBand& b : parts) stream.emplace_back(b.deflated);
    stream.emplace_back(trailer, 4);
    // The 6 are the two header bytes and the four of the trailer. This must equal the summed size
    // of the pieces, as it alone stops the loop.
    std::size_t left = total + 6;
    auto piece = stream.begin();
    std::size_t offset = 0;
    // Chunk borders need not match band borders: a chunk may hold several pieces, and a piece may
    // run on into the next chunk. Readers join the data of all IDAT chunks before inflating.
    while (left > 0) {
        const std::size_t n = std::min(left, kChunk);
        put_u32be(out, std::uint32_t(n));
        const std::size_t at = out.size();
        out.insert(out.end(), {'I', 'D', 'A', 'T'});
        for (std::size_t need = n; need > 0;) {
            const std::size_t take = std::min(need, piece->size() - offset);
            out.insert(out.end(), piece->data() + offset, piece->data() + offset + take);
            need -= take;
            offset += take;
            // After the trailer `piece` is the end iterator, but `need` and `left` both reach 0 at
            // that point, so it is not dereferenced.
            if (offset == piece->size()) ++piece, offset = 0;
        }
        // Computed over the bytes already in `out`, type included, once the chunk's data is
        // complete.
        put_u32be(out, std::uint32_t(crc32_z(0, out.data() + at, n + 4)));
        left -= n;
    }
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

namespace {

// Uses libpng's simplified interface in two steps: the header gives the size, which is checked,
// and only then are pixels decoded into the new canvas.
Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&pi, bytes.data(), bytes.size()))
        return decode_error(std::string("PNG: ") + pi.message);
    auto canvas = checked_canvas(pi.width, pi.height, "PNG");
    if (!canvas) {
        // A successful begin_read leaves libpng's read state attached to `pi`. On this path
        // finish_read, which would release it, is not reached.
        png_image_free(&pi);
        return canvas;
    }
    // Has to be set between the two steps. libpng then converts palette, grey and 16-bit files to
    // 8-bit RGBA with straight alpha.
    pi.format = PNG_FORMAT_RGBA;
    Image im = std::move(canvas).value();
    // A row stride of 0 means tightly packed rows, which is how Image keeps its pixels.
    if (!png_image_finish_read(&pi, nullptr, im.pixels.data(), 0, nullptr)) {
        std::string msg = pi.message;
        png_image_free(&pi);
        return decode_error("PNG: " + msg);
    }
    return im;
}

// [SECTION] JPEG (libjpeg-turbo)

struct JpegErr {
    // Must stay the first member: libjpeg knows only this part, and the handlers cast its address
    // back to the whole JpegErr.
    jpeg_error_mgr mgr;
    // Filled by setjmp in the function that drives libjpeg, and usable only while that function is
    // still running.
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    // Set by a warning, which does not stop libjpeg, so decode_jpeg has to look at it after a
    // decode that otherwise succeeded.
    bool truncated = false;
};

// libjpeg requires that this handler never returns. The text is formatted before the jump, because
// the landing place destroys the libjpeg object it is made from.
void jpeg_on_error(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegErr*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}
void jpeg_on_message(j_common_ptr c, int level) {
    // Warnings only; a file that ends early is refused rather than shown
    // half grey.
    auto* e = reinterpret_cast<JpegErr*>(c->err);
    // When memory input runs out, libjpeg only warns, supplies an end marker of its own and fills
    // in the rest. This flag is what tells such a result from a complete picture.
    if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) e->truncated = true;
}

// Every scan of a progressive file passes over the whole picture, so a file
// of a few hundred kilobytes of empty scans kept the decoder busy for
// minutes. No encoder writes anywhere near this many.
constexpr int kMaxJpegScans = 500;

// Installed as the progress monitor, which libjpeg calls again and again during decoding. It
// leaves the way jpeg_on_error does, with its own message written first.
void jpeg_on_progress(j_common_ptr c) {
    if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number <= kMaxJpegScans) return;
    auto* e = reinterpret_cast<JpegErr*>(c->err);
    std::snprintf(e->message, sizeof e->message, "more than %d scans", kMaxJpegScans);
    std::longjmp(e->jump, 1);
}

// The frame setjmp returns to holds only plain C data. The output buffer, its length and the error
// text belong to encode_jpeg, so they outlive a jump.
bool jpeg_encode_into(const Image& im, int quality, unsigned char** buf, unsigned long* len, JpegErr* err) {
    jpeg_compress_struct c{};
    // jpeg_std_error fills in every handler, so the two replacements must come after it.
    c.err = jpeg_std_error(&err->mgr);
    err->mgr.error_exit = jpeg_on_error;
    err->mgr.emit_message = jpeg_on_message;
    // Set before the compressor is created, as creating it can already fail. The struct was
    // zeroed, so destroying it is harmless even then.
    if (setjmp(err->jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, buf, len);
    c.image_width = im.width;
    c.image_height = im.height;
    c.input_components = 4;
    c.in_color_space = JCS_EXT_RGBA;  // the alpha byte is skipped, not blended
    // The defaults are derived from the input colour space, which must be set first. They also
    // reset the quantisation tables, so the quality comes after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    // libjpeg advances next_scanline itself with each row written.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(im.row(c.next_scanline));
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Writes out what is still buffered and sets `*buf` and `*len` to their final values.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

Result<std::vector<std::uint8_t>> encode_jpeg(const Image& im, std::uint8_t quality) {
    // A quality of 0 is taken as 1, and anything above 100 as 100.
    int q = std::clamp<int>(quality, 1, 100);
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    JpegErr err;
    bool ok = jpeg_encode_into(im, q, &buf, &len, &err);
    if (!ok) {
        std::free(buf);
        return make_error("", std::string("JPEG: ") + err.message);
    }
    std::vector<std::uint8_t> out(buf, buf + len);
    std::free(buf);
    return out;
}

enum class JpegStep : int { Ok = 0, Failed = 1, TooLarge = 2 };

// Decodes into `*out`, which the caller owns so that its memory is still released properly after a
// jump. Every result but Ok leaves a message in `err`.
JpegStep jpeg_decode_into(std::span<const std::uint8_t> bytes, Image* out, JpegErr* err) {
    jpeg_decompress_struct d{};
    d.err = jpeg_std_error(&err->mgr);
    err->mgr.error_exit = jpeg_on_error;
    err->mgr.emit_message = jpeg_on_message;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = jpeg_on_progress;
    // Nothing this function allocates may live past setjmp: a local changed
    // after it is indeterminate once error_exit jumps back.
    if (setjmp(err->jump)) {
        jpeg_destroy_decompress(&d);
        return JpegStep::Failed;
    }
    jpeg_create_decompress(&d);
    d.progress = &progress;
    jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d, TRUE);
    // The size comes from the header, before jpeg_start_decompress allocates its working memory or
    // the pixels are assigned.
    std::uint64_t w = d.image_width, h = d.image_height;
    if (w == 0 || h == 0 || w > MAX_SIDE || h > MAX_SIDE || w * h > MAX_PIXELS) {
        std::snprintf(err->message, sizeof err->message, "picture too large (%llu x %llu)",
                      static_cast<unsigned long long>(w), static_cast<unsigned long long>(h));
        jpeg_destroy_decompress(&d);
        return JpegStep::TooLarge;
    }
    // libjpeg turns YCCK into CMYK but offers no way from CMYK to RGB, so those files are read as
    // CMYK and converted row by row below.
    bool cmyk = d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK;
    d.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&d);
    out->width = d.output_width;
    out->height = d.output_height;
    out->pixels.assign(std::size_t(out->width) * out->height * 4, 255);
    while (d.output_scanline < d.output_height) {
        std::uint8_t* dst = out->row(d.output_scanline);
        JSAMPROW row = dst;
        jpeg_read_scanlines(&d, &row, 1);
        if (cmyk) {
            // Four bytes a pixel both ways: each pixel turns to RGBA in place.
            // Adobe writes CMYK inverted; others plain.
            bool inverted = d.saw_Adobe_marker;
            for (std::uint32_t x = 0; x < out->width; ++x) {
                int c = dst[x * 4], m = dst[x * 4 + 1], yy = dst[x * 4 + 2], k = dst[x * 4 + 3];
                // From here on 255 means no ink, for plain and inverted files alike.
                if (!inverted) { c = 255 - c; m = 255 - m; yy = 255 - yy; k = 255 - k; }
                // Scales the colour by the black value, with 127 added to round. For c = 204 and k
                // = 128 this is (26112 + 127) / 255 = 102. All four inputs were read before the
                // first write, which is what makes working in place possible.
                dst[x * 4] = std::uint8_t((c * k + 127) / 255);
                dst[x * 4 + 1] = std::uint8_t((m * k + 127) / 255);
                dst[x * 4 + 2] = std::uint8_t((yy * k + 127) / 255);
                dst[x * 4 + 3] = 255;
            }
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return JpegStep::Ok;
}

Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes) {
    Image im;
    JpegErr err;
    // `im` and `err` live in this frame, outside the one a longjmp cuts short, so their
    // destructors run normally.
    JpegStep step = jpeg_decode_into(bytes, &im, &err);
    if (step != JpegStep::Ok) return decode_error(std::string("JPEG: ") + err.message);
    if (err.truncated) return decode_error("JPEG: the file ends early");
    return im;
}

// [SECTION] BMP (ours)

constexpr std::uint32_t BMP_FILE_HEADER = 14;
// The V4 header has an alpha mask and a colour space field, which the 40-byte one lacks. Pixel
// data therefore starts at 14 + 108 = 122.
constexpr std::uint32_t BMP_V4_HEADER = 108;

Result<std::vector<std::uint8_t>> encode_bmp(const Image& im) {
    // The header stores both sides as signed 32-bit numbers, and a negative height would mean rows
    // from top to bottom.
    if (im.width > 0x7FFFFFFF || im.height > 0x7FFFFFFF) return make_error("", "BMP: picture too large");
    std::uint64_t data = std::uint64_t(im.width) * im.height * 4;
    std::uint64_t total = BMP_FILE_HEADER + BMP_V4_HEADER + data;
    // The file size field has 32 bits, so the sum is formed in 64 bits and checked before it is
    // cut down.
    if (total > 0xFFFFFFFFull) return make_error("", "BMP: picture too large");
    std::vector<std::uint8_t> o;
    o.reserve(std::size_t(total));
    o.push_back('B');
    o.push_back('M');
    put_u32le(o, std::uint32_t(total));
    put_u32le(o, 0);
    put_u32le(o, BMP_FILE_HEADER + BMP_V4_HEADER);
    put_u32le(o, BMP_V4_HEADER);
    put_u32le(o, im.width);
    put_u32le(o, im.height);  // positive: rows bottom to top
    put_u16le(o, 1);
    put_u16le(o, 32);
    put_u32le(o, 3);  // BI_BITFIELDS
    put_u32le(o, std::uint32_t(data));
    put_u32le(o, 2835);  // 72 dpi
    put_u32le(o, 2835);
    put_u32le(o, 0);
    put_u32le(o, 0);
    put_u32le(o, 0x00FF0000);  // red mask
    put_u32le(o, 0x0000FF00);
    put_u32le(o, 0x000000FF);
    put_u32le(o, 0xFF000000);  // alpha mask
    put_u32le(o, 0x73524742);  // 'sRGB'
    o.resize(o.size() + 36 + 12, 0);  // end points and gamma, unused for sRGB
    // Counts from height - 1 down to 0; testing before the decrement keeps the unsigned counter
    // from wrapping inside the body.
    for (std::uint32_t y = im.height; y-- > 0;) {
        const std::uint8_t* p = im.row(y);
        for (std::uint32_t x = 0; x < im.width; ++x, p += 4) {
            // The masks put blue in the lowest bits, and the low byte is stored first, hence B, G,
            // R, A. With four bytes a pixel each row is already a multiple of four, so no padding
            // is needed.
            o.push_back(p[2]);
            o.push_back(p[1]);
            o.push_back(p[0]);
            o.push_back(p[3]);
        }
    }
    return o;
}

// Value of a masked field scaled to 0-255.
struct MaskField {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;
    // Finds where the field begins and its largest value: mask 0x7C00 gives shift 10 and max 31. A
    // mask of 0 returns early, as the search for its lowest bit would find none; `max` then stays
    // 0, and get() returns before dividing by it.
    explicit MaskField(std::uint32_t m) : mask(m) {
        if (m == 0) return;
        while (((m >> shift) & 1) == 0) ++shift;
        max = m >> shift;
    }
    // Scales with rounding: for max 31, a field of 16 gives (4080 + 15) / 31 = 132, and 31 gives
    // 255. `absent` is the answer for a channel the file does not have. The product is 64-bit
    // because a field may be up to 32 bits wide.
    std::uint8_t get(std::uint32_t v, std::uint8_t absent) const {
        if (mask == 0) return absent;
        std::uint32_t f = (v & mask) >> shift;
        return std::uint8_t((std::uint64_t(f) * 255 + max / 2) / max);
    }
};

// What the file header and the info header say.
struct BmpHeader {
    std::uint32_t data_off = 0;
    std::uint32_t size = 0;  // the info header's: 12 for the oldest, 40 and more after
    // Wider than the file's 32-bit fields, so that the lowest possible height, -2147483648, can
    // still be negated.
    std::int64_t width = 0, height = 0;
    bool top_down = false;
    std::uint32_t bpp = 0, compression = 0, colors_used = 0;
};

// Reads the fields without judging the depth or the compression; read_bmp_masks does that. A
// height of 0 also passes here and is refused by checked_canvas.
Result<BmpHeader> read_bmp_header(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    if (n < BMP_FILE_HEADER + 12) return decode_error("BMP: the file ends early");
    BmpHeader hd;
    hd.data_off = get_u32le(&b[10]);
    hd.size = get_u32le(&b[14]);
    // The header size comes from the file and may be close to 2^32, so the sum is done in 64 bits.
    if (hd.size < 12 || BMP_FILE_HEADER + std::uint64_t(hd.size) > n) return decode_error("BMP: bad header");
    const std::uint8_t* h = &b[14];
    // The 12-byte header has 16-bit sides and no compression or palette count; those keep their
    // defaults of 0.
    if (hd.size == 12) {
        hd.width = get_u16le(h + 4);
        hd.height = std::int16_t(get_u16le(h + 6));
        hd.bpp = get_u16le(h + 10);
    } else {
        // Fields up to offset 36 are read below, so the sizes between 12 and 40 are refused.
        if (hd.size < 40) return decode_error("BMP: bad header");
        hd.width = std::int32_t(get_u32le(h + 4));
        hd.height = std::int32_t(get_u32le(h + 8));
        hd.bpp = get_u16le(h + 14);
        hd.compression = get_u32le(h + 16);
        hd.colors_used = get_u32le(h + 32);
    }
    // A negative height marks rows stored from top to bottom; only the sign is remembered, and the
    // height is made positive.
    hd.top_down = hd.height < 0;
    if (hd.top_down) hd.height = -hd.height;
    if (hd.width <= 0) return decode_error("BMP: bad size");
    return hd;
}

struct BmpMasks {
    std::uint32_t r = 0, g = 0, b = 0, a = 0;
};

// The channels' bit masks: the file's own for bit fields, else the depth's.
// None for a palette.
Result<BmpMasks> read_bmp_masks(std::span<const std::uint8_t> b, const BmpHeader& hd) {
    BmpMasks m;
    if (hd.compression == 3 || hd.compression == 6) {
        // Masks follow the 40-byte header, inside it when larger.
        std::uint64_t at = BMP_FILE_HEADER + 40;
        std::uint32_t count = hd.compression == 6 ? 4 : 3;
        // A header of 56 bytes or more has the alpha mask inside it, whatever the compression
        // value says about the number of masks.
        if (hd.size >= 56) count = 4;
        if (at + 4ull * count > b.size()) return decode_error("BMP: the file ends early");
        m.r = get_u32le(&b[at]);
        m.g = get_u32le(&b[at + 4]);
        m.b = get_u32le(&b[at + 8]);
        if (count == 4) m.a = get_u32le(&b[at + 12]);
        if (hd.bpp != 16 && hd.bpp != 32) return decode_error("BMP: unsupported bit fields");
    } else if (hd.compression != 0) {
        return decode_error("BMP: compressed files are not supported");
    } else if (hd.bpp == 16) {
        // Plain 16-bit files use five bits a channel, with the top bit unused.
        m.r = 0x7C00; m.g = 0x03E0; m.b = 0x001F;
    } else if (hd.bpp == 32 || hd.bpp == 24) {
        // read_bmp_rows puts the three bytes of a 24-bit pixel together in the same layout, so
        // both depths share these masks.
        m.r = 0x00FF0000; m.g = 0x0000FF00; m.b = 0x000000FF;
        // An alpha byte is honoured only when a V4/V5 header names it (below).
        if (hd.bpp == 32 && hd.size >= 56) m.a = get_u32le(&b[14] + 52);
    } else if (hd.bpp != 1 && hd.bpp != 4 && hd.bpp != 8) {
        return decode_error("BMP: unsupported depth " + std::to_string(hd.bpp));
    }
    return m;
}

using BmpPalette = std::vector<std::array<std::uint8_t, 4>>;

// The palette of a depth of 8 bits or fewer; empty for the others.
Result<BmpPalette> read_bmp_palette(std::span<const std::uint8_t> b, const BmpHeader& hd) {
    // Called after read_bmp_masks has accepted the depth, so the shift below is by 1, 4 or 8.
    BmpPalette palette;
    if (hd.bpp > 8) return palette;
    // A count of 0 means the full table for the depth, for instance 16 entries at 4 bits.
    std::uint32_t entries = hd.colors_used ? hd.colors_used : (1u << hd.bpp);
    if (entries > 256) return decode_error("BMP: bad palette");
    // The oldest format has no fourth byte per entry. In the others it is skipped, and each colour
    // is made opaque.
    std::uint32_t esize = hd.size == 12 ? 3 : 4;
    std::uint64_t at = BMP_FILE_HEADER + std::uint64_t(hd.size);
    if (at + std::uint64_t(entries) * esize > b.size()) return decode_error("BMP: the file ends early");
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* p = &b[at + i * esize];
        palette.push_back({p[2], p[1], p[0], 255});
    }
    return palette;
}

// The pixel rows into `im`, rows of `stride` bytes from `data_off` on;
// whether any alpha byte was other than 0.
bool read_bmp_rows(std::span<const std::uint8_t> b, const BmpHeader& hd, std::uint64_t stride, const BmpMasks& masks,
                   const BmpPalette& palette, Image& im) {
    const std::uint32_t bpp = hd.bpp;
    MaskField fr(masks.r), fg(masks.g), fb(masks.b), fa(masks.a);
    bool any_alpha = false;
    for (std::uint32_t y = 0; y < im.height; ++y) {
        // Files are normally stored bottom row first: with a height of 3, row 0 of the picture is
        // stored row 2. decode_bmp has already checked that stride times height bytes follow
        // data_off.
        const std::uint8_t* src = &b[hd.data_off + stride * (hd.top_down ? y : im.height - 1 - y)];
        std::uint8_t* dst = im.row(y);
        for (std::uint32_t x = 0; x < im.width; ++x, dst += 4) {
            if (bpp <= 8) {
                std::uint32_t bit = x * bpp;
                // The leftmost pixel sits in the highest bits. At 4 bits and x = 3, `bit` is 12,
                // so byte 1 is shifted by 8 - 4 - 4 = 0 and its low half is the index.
                std::uint32_t idx = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // A file may have fewer colours than its depth can address; an index past the end
                // becomes opaque black.
                auto c = idx < palette.size() ? palette[idx] : std::array<std::uint8_t, 4>{0, 0, 0, 255};
                std::memcpy(dst, c.data(), 4);
                continue;
            }
            std::uint32_t v = bpp == 16 ? get_u16le(src + x * 2)
                              : bpp == 24 ? (src[x * 3] | (src[x * 3 + 1] << 8) | (std::uint32_t(src[x * 3 + 2]) << 16))
                                          : get_u32le(src + x * 4);
            dst[0] = fr.get(v, 0);
            dst[1] = fg.get(v, 0);
            dst[2] = fb.get(v, 0);
            // Without an alpha mask every pixel is opaque.
            dst[3] = fa.get(v, 255);
            any_alpha |= dst[3] != 0;
        }
    }
    return any_alpha;
}

// The order of the steps matters: the masks step refuses unknown depths before the palette and
// stride use them, and the size is limited before the stride is worked out.
Result<Image> decode_bmp(std::span<const std::uint8_t> b) {
    auto header = read_bmp_header(b);
    if (!header) return header.error();
    const BmpHeader& hd = *header;
    auto masks = read_bmp_masks(b, hd);
    if (!masks) return masks.error();
    auto canvas = checked_canvas(std::uint64_t(hd.width), std::uint64_t(hd.height), "BMP");
    if (!canvas) return canvas;
    Image im = std::move(canvas).value();
    auto palette = read_bmp_palette(b, hd);
    if (!palette) return palette.error();
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, which gives
    // (120 + 31) / 32 = 4 words, or 16 bytes.
    const std::uint64_t stride = ((std::uint64_t(im.width) * hd.bpp + 31) / 32) * 4;
    // data_off is tested first so that the subtraction cannot wrap. The size limits keep the
    // product far below 64 bits. This one test covers every byte read_bmp_rows touches.
    if (hd.data_off > b.size() || stride * im.height > b.size() - hd.data_off)
        return decode_error("BMP: the file ends early");
    const bool any_alpha = read_bmp_rows(b, hd, stride, *masks, *palette, im);
    // Many writers leave the alpha byte 0 everywhere: then it means nothing.
    if (masks->a != 0 && !any_alpha)
        for (std::size_t i = 3; i < im.pixels.size(); i += 4) im.pixels[i] = 255;
    return im;
}

// [SECTION] GIF (giflib, NeuQuant palette)

int gif_write_to_vector(GifFileType* g, const GifByteType* data, int len) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(g->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

// The library has no text for some codes (a short read leaves the code at 0).
std::string gif_error_text(int code) {
    const char* text = GifErrorString(code);
    return std::string("GIF: ") + (text != nullptr ? text : "damaged file");
}

// Writes one frame with a single global colour table. No graphics control extension is written, so
// the file marks no colour as transparent.
Result<std::vector<std::uint8_t>> encode_gif(const Image& im) {
    if (im.width > 65535 || im.height > 65535) return make_error("", "GIF: picture too large");
    Palette256 pal = build_palette(im);
    std::vector<std::uint8_t> indices = map_to_palette(im, pal);

    GifColorType colours[256] = {};
    for (int i = 0; i < pal.count; ++i) colours[i] = {pal.rgb[i][0], pal.rgb[i][1], pal.rgb[i][2]};
    int bits = 1;
    while ((1 << bits) < pal.count) ++bits;
    // giflib accepts only a power of two as the table size. A palette of 5 colours gives `bits` =
    // 3 and 8 entries, the last three black from the initialiser above.
    ColorMapObject* map = GifMakeMapObject(1 << bits, colours);
    if (map == nullptr) return make_error("", "GIF: out of memory");

    std::vector<std::uint8_t> out;
    int err = 0;
    GifFileType* g = EGifOpen(&out, gif_write_to_vector, &err);
    if (g == nullptr) {
        GifFreeMapObject(map);
        return make_error("", gif_error_text(err));
    }
    EGifSetGifVersion(g, false);
    // The null colour map in the image descriptor makes the frame use the global table. From here
    // on `ok` stops the remaining steps at the first failure.
    bool ok = EGifPutScreenDesc(g, int(im.width), int(im.height), bits, 0, map) == GIF_OK &&
              EGifPutImageDesc(g, 0, 0, int(im.width), int(im.height), false, nullptr) == GIF_OK;
    for (std::uint32_t y = 0; ok && y < im.height; ++y)
        ok = EGifPutLine(g, indices.data() + std::size_t(y) * im.width, int(im.width)) == GIF_OK;
    // Read before closing, since EGifCloseFile frees `g`.
    int gerr = g->Error;
    int cerr = 0;
    // Closing writes the end of the file, so its failure spoils the result too. An earlier error
    // keeps its own code, being the first cause.
    if (EGifCloseFile(g, &cerr) != GIF_OK && ok) {
        ok = false;
        gerr = cerr;
    }
    // giflib works with its own copy of the table, so this one is freed here whether or not
    // encoding succeeded.
    GifFreeMapObject(map);
    if (!ok) return make_error("", gif_error_text(gerr));
    return out;
}

struct GifReader {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
};

int gif_read_from_memory(GifFileType* g, GifByteType* dst, int len) {
    auto* r = static_cast<GifReader*>(g->UserData);
    // `pos` never passes the size, so the subtraction cannot wrap. At the end of the data fewer
    // bytes than asked for are returned, and giflib takes that as a read error.
    std::size_t n = std::min<std::size_t>(std::size_t(std::max(len, 0)), r->bytes.size() - r->pos);
    std::memcpy(dst, r->bytes.data() + r->pos, n);
    r->pos += n;
    return int(n);
}

// Walks the records up to the first picture and returns it; later frames are not read. Each
// `break` leads to the last line, which reports the code giflib left in `g`.
Result<Image> gif_first_frame(GifFileType* g) {
    int transparent = -1;
    for (;;) {
        GifRecordType rt;
        if (DGifGetRecordType(g, &rt) != GIF_OK) break;
        if (rt == TERMINATE_RECORD_TYPE) return decode_error("GIF: no picture in the file");
        if (rt == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(g, &code, &ext) != GIF_OK) break;
            // ext[0] is the block's length, bit 0 of ext[1] says that a transparent colour is
            // present, and ext[4] is its index.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
            // Every sub-block has to be read to the end, or the next record type would be taken
            // from the middle of this one.
            while (ext != nullptr)
                if (DGifGetExtensionNext(g, &ext) != GIF_OK) return decode_error(gif_error_text(g->Error));
            continue;
        }
        if (rt != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(g) != GIF_OK) break;
        const GifImageDesc& d = g->Image;
        // The canvas is the logical screen, which may differ from the frame; the frame's own size
        // stands in for a side given as 0.
        std::uint64_t cw = g->SWidth > 0 ? std::uint64_t(g->SWidth) : std::uint64_t(d.Width);
        std::uint64_t ch = g->SHeight > 0 ? std::uint64_t(g->SHeight) : std::uint64_t(d.Height);
        auto canvas = checked_canvas(cw, ch, "GIF");
        if (!canvas) return canvas;
        // Checked apart from the canvas, because a frame larger than the screen still has to be
        // decoded line by line into a buffer of its own width.
        if (d.Width <= 0 || d.Height <= 0 || std::uint64_t(d.Width) * d.Height > MAX_PIXELS)
            return decode_error("GIF: bad frame size");
        // A frame's own colour table takes precedence over the global one.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
        if (map == nullptr) return decode_error("GIF: no colour table");
        Image im = std::move(canvas).value();
        std::vector<GifPixelType> line(std::size_t(d.Width));
        // Copies one decoded line to its place, dropping whatever falls outside the canvas.
        // Transparent pixels and indices past the table leave the canvas as it was. Positions are
        // 64-bit so that offset plus line number cannot overflow.
        auto put_row = [&](int fy) {
            std::int64_t y = std::int64_t(d.Top) + fy;
            if (y < 0 || y >= std::int64_t(im.height)) return;
            for (int fx = 0; fx < d.Width; ++fx) {
                std::int64_t x = std::int64_t(d.Left) + fx;
                int idx = line[std::size_t(fx)];
                if (x < 0 || x >= std::int64_t(im.width) || idx == transparent || idx >= map->ColorCount) continue;
                std::uint8_t* p = im.row(std::uint32_t(y)) + x * 4;
                p[0] = map->Colors[idx].Red;
                p[1] = map->Colors[idx].Green;
                p[2] = map->Colors[idx].Blue;
                p[3] = 255;
            }
        };
        if (d.Interlace) {
            // Interlaced lines arrive in four passes. For a height of 10 they are rows 0, 8, then
            // 4, then 2, 6, then 1, 3, 5, 7, 9.
            static constexpr int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int fy = start[pass]; fy < d.Height; fy += step[pass]) {
                    if (DGifGetLine(g, line.data(), d.Width) != GIF_OK) return decode_error(gif_error_text(g->Error));
                    put_row(fy);
                }
        } else {
            for (int fy = 0; fy < d.Height; ++fy) {
                if (DGifGetLine(g, line.data(), d.Width) != GIF_OK) return decode_error(gif_error_text(g->Error));
                put_row(fy);
            }
        }
        return im;
    }
    return decode_error(gif_error_text(g->Error));
}

Result<Image> decode_gif(std::span<const std::uint8_t> bytes) {
    GifReader reader{bytes, 0};
    int err = 0;
    GifFileType* g = DGifOpen(&reader, gif_read_from_memory, &err);
    if (g == nullptr) return decode_error(gif_error_text(err));
    // The picture is complete, and any error text taken, before the close below frees the colour
    // tables and `g` itself.
    Result<Image> r = gif_first_frame(g);
    int cerr = 0;
    DGifCloseFile(g, &cerr);
    return r;
}

// [SECTION] TIFF (libtiff)

struct TiffMem {
    std::vector<std::uint8_t>* out = nullptr;       // writing
    std::span<const std::uint8_t> in;               // reading
    std::uint64_t pos = 0;
    std::string error;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t size) {
    auto* m = static_cast<TiffMem*>(h);
    std::uint64_t len = m->out ? m->out->size() : m->in.size();
    const std::uint8_t* base = m->out ? m->out->data() : m->in.data();
    // A seek may have gone past the end; that reads as end of file.
    if (size <= 0 || m->pos >= len) return 0;
    std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(size), len - m->pos);
    std::memcpy(buf, base + m->pos, n);
    m->pos += n;
    return tmsize_t(n);
}
tmsize_t tiff_write(thandle_t h, void* buf, tmsize_t size) {
    auto* m = static_cast<TiffMem*>(h);
    if (m->out == nullptr || size < 0) return -1;
    // Writes need not be at the end: libtiff goes back to fill in offsets it did not know before.
    // Only the part that reaches beyond the vector makes it grow.
    if (m->pos + std::uint64_t(size) > m->out->size()) m->out->resize(m->pos + std::uint64_t(size));
    std::memcpy(m->out->data() + m->pos, buf, std::size_t(size));
    m->pos += std::uint64_t(size);
    return size;
}
// Any target is accepted, even past the end: tiff_read then returns nothing and tiff_write fills
// the gap with zeros.
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMem*>(h);
    std::uint64_t len = m->out ? m->out->size() : m->in.size();
    std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : len;
    m->pos = base + off;
    return m->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) {
    auto* m = static_cast<TiffMem*>(h);
    return m->out ? m->out->size() : m->in.size();
}
// 0 says that mapping is not available, so libtiff fetches everything through tiff_read.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}
int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffMem*>(user);
    // Only the first message is kept; errors that follow from it do not replace it.
    if (m->error.empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        m->error = module ? std::string(module) + ": " + buf : std::string(buf);
    }
    // A nonzero result tells libtiff that the message is dealt with, so its global handler is not
    // called.
    return 1;
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Used for both directions. `mem` collects the error text and must stay in place until TIFFClose,
// which may still call back into it.
TIFF* tiff_open(TiffMem& mem, const char* mode) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_on_error, &mem);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_on_warning, &mem);
    // A single allocation by libtiff may be at most 512 MiB, the RGBA size of the largest picture
    // accepted.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(MAX_PIXELS * 4));
    TIFF* t = TIFFClientOpenExt("memory", mode, &mem, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                tiff_map, tiff_unmap, opts);
    TIFFOpenOptionsFree(opts);
    return t;
}

Result<std::vector<std::uint8_t>> encode_tiff(const Image& im) {
    std::vector<std::uint8_t> out;
    out.reserve(im.pixels.size() / 3 + 1024);
    TiffMem mem;
    mem.out = &out;
    TIFF* t = tiff_open(mem, "w");
    if (t == nullptr) return make_error("", "TIFF: " + mem.error);
    // Declares the fourth sample as straight alpha, which is how Image holds it.
    std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    // About 256 KiB of pixels per strip keeps the LZW tables warm and the
    // strip count low.
    std::uint32_t rows = std::max<std::uint32_t>(1, (256u * 1024) / std::max<std::uint32_t>(1, im.width * 4));
    // At a width of 1000 a strip gets 262144 / 4000 = 65 rows. A small picture becomes a single
    // strip.
    rows = std::min(rows, im.height);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The predictor tag belongs to the LZW codec and is known to libtiff only once the compression
    // has been set.
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    // The predictor rewrites the buffer it is given: hand it a copy.
    std::vector<std::uint8_t> scratch(std::size_t(rows) * im.width * 4);
    bool ok = true;
    // The last strip may be shorter, so its size is worked out from the rows that are left.
    for (std::uint32_t y = 0, strip = 0; ok && y < im.height; y += rows, ++strip) {
        std::uint32_t n = std::min(rows, im.height - y);
        std::size_t bytes = std::size_t(n) * im.width * 4;
        std::memcpy(scratch.data(), im.row(y), bytes);
        ok = TIFFWriteEncodedStrip(t, strip, scratch.data(), tmsize_t(bytes)) >= 0;
    }
    // Written explicitly because TIFFClose returns nothing, and a failure there could not be
    // noticed.
    if (ok) ok = TIFFWriteDirectory(t) != 0;
    TIFFClose(t);
    if (!ok) return make_error("", "TIFF: " + (mem.error.empty() ? std::string("write failed") : mem.error));
    return out;
}

Result<Image> decode_tiff(std::span<const std::uint8_t> bytes) {
    TiffMem mem;
    mem.in = bytes;
    TIFF* t = tiff_open(mem, "rm");
    if (t == nullptr) return decode_error("TIFF: " + (mem.error.empty() ? std::string("unreadable") : mem.error));
    std::uint32_t w = 0, h = 0;
    std::uint16_t bps = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, nextra = 0;
    std::uint16_t* extra = nullptr;
    // A missing size tag leaves the 0, which checked_canvas then refuses.
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    // `extra` points into libtiff's own memory and is valid only until TIFFClose.
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &nextra, &extra);
    bool has_photometric = TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    auto canvas = checked_canvas(w, h, "TIFF");
    if (!canvas) {
        TIFFClose(t);
        return canvas;
    }
    Image im = std::move(canvas).value();
    // Picks the files whose samples can be copied unchanged. Four samples qualify only with
    // exactly one extra sample that is not premultiplied; testing `nextra` first also keeps
    // `extra` from being read when it was not set. All other files go through libtiff's own RGBA
    // conversion.
    bool straight = has_photometric && photometric == PHOTOMETRIC_RGB && bps == 8 && planar == PLANARCONFIG_CONTIG &&
                    !TIFFIsTiled(t) && (spp == 3 || (spp == 4 && nextra == 1 && extra[0] != EXTRASAMPLE_ASSOCALPHA));
    bool ok = true;
    if (straight) {
        // Plain 8-bit RGB(A) is read as stored, so straight alpha stays exact.
        std::vector<std::uint8_t> line(std::size_t(TIFFScanlineSize(t)));
        // The loop takes `w` * `spp` bytes from each line, so a shorter scanline, or 0 after an
        // error, ends the decoding here.
        if (line.size() < std::size_t(w) * spp) ok = false;
        for (std::uint32_t y = 0; ok && y < h; ++y) {
            if (TIFFReadScanline(t, line.data(), y, 0) < 0) { ok = false; break; }
            std::uint8_t* dst = im.row(y);
            for (std::uint32_t x = 0; x < w; ++x) {
                std::memcpy(dst + x * 4, &line[std::size_t(x) * spp], 3);
                dst[x * 4 + 3] = spp == 4 ? line[std::size_t(x) * 4 + 3] : 255;
            }
        }
    } else {
        char emsg[1024] = {};
        if (!TIFFRGBAImageOK(t, emsg)) {
            TIFFClose(t);
            return decode_error(std::string("TIFF: ") + emsg);
        }
        // libtiff writes packed 32-bit pixels straight into the picture's buffer. The loop below
        // rewrites them as R, G, B, A bytes in place, reading each pixel whole before storing it.
        auto* px = reinterpret_cast<std::uint32_t*>(im.pixels.data());
        ok = TIFFReadRGBAImageOriented(t, w, h, px, ORIENTATION_TOPLEFT, 0) != 0;
        // That reader gives premultiplied alpha; pictures are straight.
        for (std::size_t i = 0; ok && i < std::size_t(w) * h; ++i) {
            std::uint32_t v = px[i];
            std::uint8_t r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v), a = TIFFGetA(v);
            if (a != 0 && a != 255) {
                // Divides the alpha back out, with rounding: r = 64 at a = 128 gives (16320 + 64)
                // / 128 = 128. A colour greater than its alpha would exceed 255 and wrap in the
                // cast, hence the limit. Alpha 0 is left out because it cannot be divided by.
                r = std::uint8_t(std::min(255, (r * 255 + a / 2) / a));
                g = std::uint8_t(std::min(255, (g * 255 + a / 2) / a));
                b = std::uint8_t(std::min(255, (b * 255 + a / 2) / a));
            }
            std::uint8_t* d = im.pixels.data() + i * 4;
            d[0] = r; d[1] = g; d[2] = b; d[3] = a;
        }
    }
    TIFFClose(t);
    if (!ok) return decode_error("TIFF: " + (mem.error.empty() ? std::string("unreadable picture data") : mem.error));
    return im;
}

// [SECTION] WebP (libwebp, decoding only)

Result<Image> decode_webp(std::span<const std::uint8_t> bytes) {
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return decode_error("WebP: not a readable file");
    // libwebp reports signed sizes. A negative one becomes 0 and is refused as empty instead of
    // turning into a huge unsigned number.
    auto canvas = checked_canvas(std::uint64_t(std::max(w, 0)), std::uint64_t(std::max(h, 0)), "WebP");
    if (!canvas) return canvas;
    Image im = std::move(canvas).value();
    // Given the buffer's size and the row stride, libwebp checks for itself that the picture fits.
    if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), im.pixels.data(), im.pixels.size(), int(w * 4)) == nullptr)
        return decode_error("WebP: the picture data cannot be read");
    return im;
}

// The length is passed explicitly because some signatures contain a zero byte, where a string
// function would stop. Data too short for the signature simply does not match.
bool starts_with(std::span<const std::uint8_t> b, const char* magic, std::size_t n, std::size_t at = 0) {
    return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
}

}  // namespace

// [SECTION] entry points

Result<std::vector<std::uint8_t>> encode_image(const Image& image, OutputFormat format, std::uint8_t jpeg_quality) {
    // Tested here for all formats, since most of the encoders do not check the pixel buffer
    // themselves.
    if (!valid_image(image)) return make_error("", "empty or malformed picture");
    switch (format) {
        case OutputFormat::Png: return encode_png(image);
        case OutputFormat::Jpg: return encode_jpeg(image, jpeg_quality);
        case OutputFormat::Bmp: return encode_bmp(image);
        case OutputFormat::Gif: return encode_gif(image);
        case OutputFormat::Tiff: return encode_tiff(image);
    }
    // Reached only by a value outside the enumerators handled above.
    return make_error("", "unknown format");
}

Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path) {
    // O_NONBLOCK and the regular-file test keep a FIFO or a device from
    // blocking the reading thread.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return decode_error(core::system_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno;
        ::close(fd);
        return decode_error(S_ISREG(st.st_mode) ? core::system_error_text(e) : "not a regular file");
    }
    const std::uint64_t size = st.st_size > 0 ? std::uint64_t(st.st_size) : 0;
    // Refused by the size fstat reports, before any memory is set aside for the contents.
    if (size > k_max_image_file_bytes) {
        ::close(fd);
        return decode_error("file too large (" + std::to_string(size / (1024 * 1024)) + " MB, at most " +
                            std::to_string(k_max_image_file_bytes / (1024 * 1024)) + " MB)");
    }
    std::vector<std::uint8_t> bytes(size);
    std::size_t done = 0;
    // read may return less than asked for, so it is repeated until the size seen at the start is
    // reached. Bytes appended to the file meanwhile are not read.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            const int e = errno;
            ::close(fd);
            return decode_error(core::system_error_text(e));
        }
        if (n == 0) break;  // shrank while read: what is there counts
        done += std::size_t(n);
    }
    ::close(fd);
    // Drops the zeros left at the end if the file turned out shorter than expected.
    bytes.resize(done);
    return bytes;
}

// The format is chosen by the first bytes alone, so a file with a misleading name still decodes.
Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return decode_error("the file is empty");
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n", 8)) return decode_png(bytes);
    if (starts_with(bytes, "\xFF\xD8\xFF", 3)) return decode_jpeg(bytes);
    if (starts_with(bytes, "GIF87a", 6) || starts_with(bytes, "GIF89a", 6)) return decode_gif(bytes);
    // "II" files are little-endian and "MM" files big-endian; '*' marks classic TIFF and '+'
    // BigTIFF.
    if (starts_with(bytes, "II*\0", 4) || starts_with(bytes, "MM\0*", 4) || starts_with(bytes, "II+\0", 4) ||
        starts_with(bytes, "MM\0+", 4))
        return decode_tiff(bytes);
    // RIFF is a container for other kinds of data too. Bytes 4 to 7 hold its length, so the type
    // is looked for at offset 8.
    if (starts_with(bytes, "RIFF", 4) && starts_with(bytes, "WEBP", 4, 8)) return decode_webp(bytes);
    // Two letters say little, so a file that merely begins this way is left to the header checks
    // in decode_bmp.
    if (starts_with(bytes, "BM", 2)) return decode_bmp(bytes);
    return decode_error("not a known picture format");
}

}  // namespace output
