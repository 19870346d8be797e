#pragma once
// SharedImage: a reference-counted, read-only RGBA picture (8 bits a channel,
// straight alpha, rows top to bottom, no padding, sRGB). Once shared it is
// never changed: every operation that alters a picture builds a new one, and
// handing it to another thread only raises the reference count.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// A number no other picture object of this process gets: every construction,
// copy or assignment takes a fresh one. Unlike an address it cannot come back
// while an older value is still compared (a freed picture's successor may
// land at the same address).
class PictureSerial {
public:
    PictureSerial() : m_value(next()) {}
    PictureSerial(const PictureSerial&) : m_value(next()) {}
    PictureSerial& operator=(const PictureSerial&) {
        m_value = next();
        return *this;
    }
    std::uint64_t value() const { return m_value; }

private:
    static std::uint64_t next() {
        static std::atomic<std::uint64_t> counter{0};
        return counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    std::uint64_t m_value;
};

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, R G B A
    PictureSerial serial;

    Image() = default;
    Image(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t(w) * h * 4, 0) {}
    Image(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px)
        : width(w), height(h), pixels(std::move(px)) {}

    std::uint8_t* row(std::uint32_t y) { return pixels.data() + std::size_t(y) * width * 4; }
    const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + std::size_t(y) * width * 4; }
};

using SharedImage = std::shared_ptr<const Image>;

inline SharedImage share(Image image) { return std::make_shared<const Image>(std::move(image)); }

// The shared picture's identity (0 for none), never reused in this process.
inline std::uint64_t picture_id(const SharedImage& image) { return image ? image->serial.value() : 0; }
