#pragma once
// The annotation records: plain values the editor edits and the renderer
// burns into the picture. Points are in picture pixels; colours are
// premultiplied Rgba (render/rgba.h).
//
// [SECTION] Records
// [SECTION] Tools and their styles
// [SECTION] Copies and the canonical text

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "geom/geom.h"
#include "render/rgba.h"

// [SECTION] Records ------------------------------------------------------------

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
    // Obfuscate: block and blur grow with the box so that text as tall as the
    // box stays hidden (the tool's default); an amount picked is then a floor.
    bool grow_with_box = false;
    Highlighting highlighting = Highlighting::Text;
    Rgba highlight{255, 255, 0, 255};  // text marker colour
    friend bool operator==(const Style&, const Style&) = default;
};

namespace shape {
struct Rect {};
struct Ellipse {};
struct Line {};
struct Arrow {};
struct Freehand { std::vector<geom::PointF> points; };
struct Text { std::string text; };
struct Bubble { std::string text; geom::PointF tail; };
struct Counter {};
struct Highlight {};
struct Obfuscate {};
}  // namespace shape

using Shape = std::variant<shape::Rect, shape::Ellipse, shape::Line, shape::Arrow, shape::Freehand, shape::Text,
                           shape::Bubble, shape::Counter, shape::Highlight, shape::Obfuscate>;

// Element lists are kept in drawing order, first element drawn first.
struct Element {
    Shape shape;
    geom::PointF a, b;  // opposite box corners in any order, or start (a) and end (b) of a Line or Arrow;
                  // a Freehand element is drawn from its own points only
    Style style;
};

// Moves every point of the element: a, b, a Bubble's tail, a Freehand's points.
void translate(Element& e, float dx, float dy);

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

// [SECTION] Tools and their styles ---------------------------------------------

enum class Tool : std::uint8_t {
    Select = 0, Rect = 1, Ellipse = 2, Line = 3, Arrow = 4, Freehand = 5,
    Text = 6, Bubble = 7, Counter = 8, Highlight = 9, Obfuscate = 10, Crop = 11,
};
inline constexpr std::size_t kToolCount = 12;

// One style per tool, indexed by the tool's number.
using ToolStyles = std::array<Style, kToolCount>;
inline Style& style_of(ToolStyles& s, Tool t) { return s[std::size_t(t)]; }
inline const Style& style_of(const ToolStyles& s, Tool t) { return s[std::size_t(t)]; }

namespace editor {
// The catalog key of the tool's label ("editor.tool.rect" …).
std::string_view tool_label_key(Tool tool);
// The label in the current language.
std::string tool_label(Tool tool);
// The style each tool starts with; new elements take a copy of their tool's.
ToolStyles default_styles();

// [SECTION] Copies and the canonical text -----------------------------------------

// A list owning its own copies of every text and point list.
std::vector<Element> clone_elements(const std::vector<Element>& list);
}  // namespace editor

// A text holding every field of every element, used only to notice that a
// list changed. Floats (points too) are written in their shortest round-trip
// form, so any change of a value changes the text.
std::string change_key(const std::vector<Element>& list);
