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
    Rgba line{0, 0, 0, 255};        // outlines, lines, texts and counter numbers
    Rgba fill{0, 0, 0, 0};          // inside; alpha 0 means no fill
    float thickness = 2.0f;         // pixels
    bool shadow = false;
    float font_pt = 16.0f;          // text size in points
    bool bold = false;
    bool italic = false;
    Heads heads = Heads::End;       // Arrow only
    Obfuscation obfuscation = Obfuscation::Pixelize;
    std::uint32_t pixel_size = 10;  // pixelation block, pixels
    std::uint32_t blur_radius = 10; // pixels
    Highlighting highlighting = Highlighting::Text;
    Rgba highlight{255, 255, 0, 255};  // text marker colour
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

// Element lists are kept in drawing order, first element drawn first.
struct Element {
    Shape shape;
    PointF a, b;  // opposite box corners in any order, or start (a) and end (b) of a Line or Arrow;
                  // a Freehand element is drawn from its own points only
    Style style;
};

// Highlight and Obfuscate change the picture's pixels; every other kind is drawn on top.
inline bool is_effect(const Element& e) {
    return std::holds_alternative<shape::Highlight>(e.shape) || std::holds_alternative<shape::Obfuscate>(e.shape);
}

// The number a Counter shows: 1 plus the Counters before it in the list.
inline unsigned counter_number(const std::vector<Element>& list, std::size_t index) {
    unsigned n = 1;
    for (std::size_t i = 0; i < index && i < list.size(); ++i) n += std::holds_alternative<shape::Counter>(list[i].shape);
    return n;
}
