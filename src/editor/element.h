#pragma once
// One annotation of the editor's document, as the renderer reads it. Points
// are in picture pixels; colours are premultiplied r, g, b, a bytes.

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

struct PointF {
    float x = 0, y = 0;
    friend bool operator==(const PointF&, const PointF&) = default;
};

using Rgba = std::array<std::uint8_t, 4>;  // premultiplied

enum class Heads : std::uint8_t { None = 0, Start = 1, End = 2, Both = 3 };
enum class Obfuscation : std::uint8_t { Pixelize = 0, Blur = 1 };
enum class Highlighting : std::uint8_t { Text = 0, Area = 1, Grayscale = 2, Magnify = 3 };

struct Style {
    Rgba line{0, 0, 0, 255};
    Rgba fill{0, 0, 0, 0};
    float thickness = 2.0f;
    bool shadow = false;
    float font_pt = 16.0f;
    bool bold = false;
    bool italic = false;
    Heads heads = Heads::End;
    Obfuscation obfuscation = Obfuscation::Pixelize;
    std::uint32_t pixel_size = 10;
    std::uint32_t blur_radius = 10;
    Highlighting highlighting = Highlighting::Text;
    Rgba highlight{255, 255, 0, 255};
    friend bool operator==(const Style&, const Style&) = default;
};

namespace shape {
struct Rect {};
struct Ellipse {};
struct Line {};
struct Arrow {};
struct Freehand { std::vector<PointF> points; };
struct Text { std::string text; };
struct Bubble { std::string text; PointF tail; };
struct Counter {};
struct Highlight {};
struct Obfuscate {};
}  // namespace shape

using Shape = std::variant<shape::Rect, shape::Ellipse, shape::Line, shape::Arrow, shape::Freehand, shape::Text,
                           shape::Bubble, shape::Counter, shape::Highlight, shape::Obfuscate>;

struct Element {
    Shape shape;
    PointF a, b;  // opposite box corners, or start and end of a line
    Style style;
};
