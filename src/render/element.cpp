// Copies, per-tool styles and the canonical text of element lists.

#include "render/element.h"

#include <charconv>
#include <cstdio>

#include "i18n/i18n.h"

namespace {

// Indexed by the Tool number, so the order must follow that enum. An entry missing at the end
// would still compile and leave an empty key.
constexpr std::array<std::string_view, kToolCount> kToolKeys{
    "editor.tool.select", "editor.tool.rect",    "editor.tool.ellipse", "editor.tool.line",
    "editor.tool.arrow",  "editor.tool.freehand", "editor.tool.text",   "editor.tool.bubble",
    "editor.tool.counter", "editor.tool.highlight", "editor.tool.obfuscate", "editor.tool.crop"};

// Shortest text that reads back as the same float, with at least one decimal.
void put_float(std::string& out, float v) {
    // to_chars ignores the locale and writes no terminating zero, hence the view built from the
    // end pointer. 2.0f comes out as "2" and gets ".0" added, while "1e+20" already holds an e and
    // stays as it is.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc{}) end = buf;
    std::string_view text(buf, std::size_t(end - buf));
    out += text;
    if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";  // n: inf, nan
}

void put_uint(std::string& out, std::uint64_t v) {
    // The largest 64-bit value has 20 digits, so the buffer always suffices and ec needs no check.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, std::size_t(end - buf));
}

void put_point(std::string& out, geom::PointF p) {
    out += '[';
    put_float(out, p.x);
    out += ' ';
    put_float(out, p.y);
    out += ']';
}

// Each channel takes exactly two hex digits, so opaque red {255, 0, 0, 255} becomes #FF_00_00_FF.
void put_colour(std::string& out, Rgba c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '#';
    const std::uint8_t channels[4] = {c.r, c.g, c.b, c.a};
    for (std::size_t i = 0; i < 4; ++i) {
        if (i) out += '_';
        out += hex[channels[i] >> 4];
        out += hex[channels[i] & 15];
    }
}

void put_quoted(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char ch : s) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (ch < 0x20 || ch == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(ch));
                    out += buf;
                } else {
                    out += char(ch);
                }
        }
    }
    out += '"';
}

void put_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

const char* name_of(Heads h) {
    switch (h) {
        case Heads::None: return "None";
        case Heads::Start: return "Start";
        case Heads::End: return "End";
        case Heads::Both: return "Both";
    }
    // Reached only by a value outside the four enumerators, such as one cast from a bad number.
    return "?";
}
const char* name_of(Obfuscation o) { return o == Obfuscation::Blur ? "Blur" : "Pixelize"; }
const char* name_of(Highlighting h) {
    switch (h) {
        case Highlighting::Text: return "Text";
        case Highlighting::Area: return "Area";
        case Highlighting::Grayscale: return "Grayscale";
        case Highlighting::Magnify: return "Magnify";
    }
    return "?";
}

void put_shape(std::string& out, const Shape& shape) {
    // Indexed by the variant's alternative, so the names must keep the order of Shape, and a new
    // alternative needs its name here or the lookup runs past the end.
    static constexpr const char* names[] = {"Rect",   "Ellipse", "Line",    "Arrow",     "Freehand",
                                            "Text",   "Bubble",  "Counter", "Highlight", "Obfuscate"};
    out += names[shape.index()];
    // Only these three shapes hold data of their own; the others are fully told by name, a, b and
    // style. A Freehand without points gives "Freehand([])".
    if (auto* f = std::get_if<shape::Freehand>(&shape)) {
        out += "([";
        for (std::size_t i = 0; i < f->points.size(); ++i) {
            if (i) out += ", ";
            put_point(out, f->points[i]);
        }
        out += "])";
    } else if (auto* t = std::get_if<shape::Text>(&shape)) {
        out += '(';
        put_quoted(out, t->text);
        out += ')';
    } else if (auto* b = std::get_if<shape::Bubble>(&shape)) {
        out += " { text: ";
        put_quoted(out, b->text);
        out += ", tail: ";
        put_point(out, b->tail);
        out += " }";
    }
}

// Writes each field of Style, including those the shape makes no use of. A field added to Style
// must be added here too, or change_key will not notice edits to it.
void put_style(std::string& out, const Style& s) {
    out += "Style { line: ";
    put_colour(out, s.line);
    out += ", fill: ";
    put_colour(out, s.fill);
    out += ", thickness: ";
    put_float(out, s.thickness);
    out += ", shadow: ";
    put_bool(out, s.shadow);
    out += ", font_pt: ";
    put_float(out, s.font_pt);
    out += ", bold: ";
    put_bool(out, s.bold);
    out += ", italic: ";
    put_bool(out, s.italic);
    out += ", heads: ";
    out += name_of(s.heads);
    out += ", obfuscation: ";
    out += name_of(s.obfuscation);
    out += ", pixel_size: ";
    put_uint(out, s.pixel_size);
    out += ", blur_radius: ";
    put_uint(out, s.blur_radius);
    out += ", grow_with_box: ";
    out += s.grow_with_box ? "true" : "false";
    out += ", highlighting: ";
    out += name_of(s.highlighting);
    out += ", highlight: ";
    put_colour(out, s.highlight);
    out += " }";
}

}  // namespace

void translate(Element& e, float dx, float dy) {
    e.a.x += dx, e.a.y += dy;
    e.b.x += dx, e.b.y += dy;
    // The comma operator keeps both additions under the if; split into two statements, the second
    // would run with a null b for other shapes.
    if (auto* b = std::get_if<shape::Bubble>(&e.shape)) b->tail.x += dx, b->tail.y += dy;
    if (auto* f = std::get_if<shape::Freehand>(&e.shape))
        for (geom::PointF& p : f->points) p.x += dx, p.y += dy;
}

namespace editor {

std::string_view tool_label_key(Tool tool) {
    const auto i = std::size_t(tool);
    // A number beyond the table gives an empty key instead of a read past the end.
    return i < kToolKeys.size() ? kToolKeys[i] : std::string_view{};
}

std::string tool_label(Tool tool) { return i18n::tr(tool_label_key(tool)); }

ToolStyles default_styles() {
    Style common;
    common.line = {255, 0, 0, 255};
    common.fill = {0, 0, 0, 0};
    common.thickness = 2.0f;
    common.shadow = true;
    common.font_pt = 11.0f;
    common.bold = false;
    common.italic = false;
    common.heads = Heads::End;
    common.obfuscation = Obfuscation::Pixelize;
    common.pixel_size = 5;
    common.blur_radius = 3;
    common.highlighting = Highlighting::Text;
    common.highlight = {255, 255, 0, 255};
    ToolStyles s;
    // Overwrites all the entries, so it has to come before the per-tool changes below. Those go
    // through references into s and set only what differs: Freehand, for example, keeps the red
    // line but gets thickness 3 and no shadow. Select and Crop keep the common style.
    s.fill(common);
    Style& freehand = style_of(s, Tool::Freehand);
    freehand.thickness = 3.0f;
    freehand.shadow = false;
    Style& bubble = style_of(s, Tool::Bubble);
    bubble.line = {0, 0, 255, 255};
    bubble.fill = {255, 255, 255, 255};
    bubble.shadow = false;
    bubble.font_pt = 20.0f;
    bubble.bold = true;
    Style& counter = style_of(s, Tool::Counter);
    counter.line = {255, 255, 255, 255};
    counter.fill = {139, 0, 0, 255};
    counter.thickness = 0.0f;
    counter.shadow = false;
    for (Tool t : {Tool::Highlight, Tool::Obfuscate}) {
        style_of(s, t).thickness = 0.0f;
        style_of(s, t).shadow = false;
    }
    // The other tools keep the false that Style itself starts with, as common does not set this
    // field.
    style_of(s, Tool::Obfuscate).grow_with_box = true;
    return s;
}

// A plain copy is enough because elements hold their strings and points by value; a pointer or
// shared member added to a shape would be shared between the lists.
std::vector<Element> clone_elements(const std::vector<Element>& list) { return list; }

}  // namespace editor

// The result depends on order, so swapping two differing elements changes it, and an empty list
// gives "[]". Since text is compared, a NaN coordinate matches itself, which a float comparison
// would not.
std::string change_key(const std::vector<Element>& list) {
    std::string out;
    // The 420 bytes per element are only an estimate that saves reallocations; long texts or many
    // points simply make the string grow, and the 2 is for the brackets.
    out.reserve(list.size() * 420 + 2);
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Element& e = list[i];
        if (i) out += ", ";
        out += "Element { shape: ";
        put_shape(out, e.shape);
        out += ", a: ";
        put_point(out, e.a);
        out += ", b: ";
        put_point(out, e.b);
        out += ", style: ";
        put_style(out, e.style);
        out += " }";
    }
    out += ']';
    return out;
}
