// A Redact answer as blurred masks: finding the "regions" array in free
// text, reading its boxes and turning them into pixel rectangles.
//
// Reading one JSON value from every "{" in turn is quadratic: nested
// unclosed objects make each read run to the end of the text. Here each
// read is a light scan that records every object it opens, with its place,
// so a read that succeeds settles every "{" that opened an object inside it
// (the same text reads the same way from there); the characters scanned and
// the "{" tried are capped, so a hostile answer fails as unreadable within a
// few passes over its text.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_set>

#include "core/text.h"
#include "editor/editor.h"
#include "i18n/i18n.h"

namespace {

struct ScanBudget {
    std::size_t used = 0;
    std::size_t limit = 0;
    const char* pos = nullptr;  // one past the last character the reader took
};

// Feeds the JSON reader and counts what it takes; compares equal to the end
// once the budget is spent, so the reader sees the text end there.
struct CountingIter {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p = nullptr;
    ScanBudget* budget = nullptr;

    reference operator*() const { return *p; }
    CountingIter& operator++() {
        ++p;
        ++budget->used;
        budget->pos = p;
        return *this;
    }
    CountingIter operator++(int) {
        CountingIter old = *this;
        ++*this;
        return old;
    }
    friend bool operator==(const CountingIter& a, const CountingIter& b) {
        return a.p == b.p || a.budget->used >= a.budget->limit;
    }
};

// Records the objects a read closes that hold an array "regions" (the last
// member of that name counts, as in the reader's own objects).
class RegionsScan : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit RegionsScan(ScanBudget& b) : m_budget(b) {}

    const char* best_start = nullptr;  // the earliest-opened qualifying object
    const char* best_end = nullptr;
    std::vector<const char*> starts;   // every object opened, in order
    std::size_t overflow_end = 0;      // a number too large ended here (from the read's start)
    std::size_t overflow_length = 0;

    bool null() override { return value(false); }
    bool boolean(bool) override { return value(false); }
    bool number_integer(number_integer_t) override { return value(false); }
    bool number_unsigned(number_unsigned_t) override { return value(false); }
    bool number_float(number_float_t, const string_t&) override { return value(false); }
    bool string(string_t&) override { return value(false); }
    bool binary(binary_t&) override { return value(false); }
    bool start_object(std::size_t) override {
        value(false);
        m_stack.push_back(Frame{true, false, false, m_budget.pos - 1});
        starts.push_back(m_budget.pos - 1);
        return true;
    }
    bool key(string_t& k) override {
        m_stack.back().regions_next = k == "regions";
        return true;
    }
    bool end_object() override {
        const Frame f = m_stack.back();
        m_stack.pop_back();
        if (f.regions_array && (!best_start || f.start < best_start)) {
            best_start = f.start;
            best_end = m_budget.pos;
        }
        return true;
    }
    bool start_array(std::size_t) override {
        value(true);
        m_stack.push_back(Frame{false, false, false, m_budget.pos - 1});
        return true;
    }
    bool end_array() override {
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) override {
        if (e.id == 406) {  // number overflow: `position` is where the number ends
            overflow_end = position;
            overflow_length = token.size();
        }
        return false;
    }

private:
    struct Frame {
        bool object;
        bool regions_next;   // the member being read is named "regions"
        bool regions_array;  // its last "regions" member is an array
        const char* start;
    };
    bool value(bool array) {
        if (!m_stack.empty() && m_stack.back().object && m_stack.back().regions_next) {
            m_stack.back().regions_array = array;
            m_stack.back().regions_next = false;
        }
        return true;
    }

    ScanBudget& m_budget;
    std::vector<Frame> m_stack;
};

// A redaction answer is a short object; these bounds are far above any
// well-formed one and keep a hostile text to a few passes.
constexpr std::size_t kMaxTries = 4096;
constexpr std::size_t kSlack = 64 * 1024;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

namespace editor {

nlohmann::json find_redaction_regions(std::string_view answer) {
    ScanBudget budget;
    budget.limit = 2 * answer.size() + kSlack;
    // A number too large for a double stops the reader; it reads again with
    // that number blanked to null (never longer than the number), so the
    // box holding it is skipped like any other unusable box.
    std::string blanked;
    std::string_view text = answer;
    std::size_t tries = 0;
    std::size_t from = 0;
    std::unordered_set<std::size_t> settled;  // offsets of "{" that opened an object of a whole read
    while (true) {
        const std::size_t at = text.find('{', from);
        if (at == std::string_view::npos) break;
        from = at + 1;
        if (settled.count(at)) continue;
        // An object reads only as "{" then a member name or "}"; an empty
        // object holds no "regions".
        std::size_t k = at + 1;
        while (k < text.size() && json_space(text[k])) ++k;
        if (k >= text.size() || text[k] != '"') continue;
        if (++tries > kMaxTries || budget.used >= budget.limit) break;

        const char* const begin = text.data();
        RegionsScan scan(budget);
        budget.pos = begin + at;
        const bool read = nlohmann::json::sax_parse(CountingIter{begin + at, &budget},
                                                    CountingIter{begin + text.size(), &budget}, &scan,
                                                    nlohmann::json::input_format_t::json, false);
        if (!read && scan.overflow_end) {
            if (blanked.empty()) blanked.assign(answer);
            const std::size_t end = at + scan.overflow_end, length = scan.overflow_length;
            if (length >= 4 && end <= blanked.size() && end >= length) {
                blanked.replace(end - length, length, "null" + std::string(length - 4, ' '));
                text = blanked;
                from = at;  // this "{" once more
                continue;
            }
        }
        if (read && scan.best_start) {
            nlohmann::json object = nlohmann::json::parse(scan.best_start, scan.best_end, nullptr, false);
            auto it = object.is_object() ? object.find("regions") : object.end();
            if (it != object.end() && it->is_array()) return std::move(*it);
            break;  // cannot happen: the scan read the same text
        }
        if (read)
            for (const char* p : scan.starts) settled.insert(std::size_t(p - begin));
    }
    return nullptr;
}

std::vector<RedactionBox> parse_redaction_regions(const nlohmann::json& regions) {
    std::vector<RedactionBox> boxes;
    if (!regions.is_array()) return boxes;
    for (const nlohmann::json& item : regions) {
        if (!item.is_object()) continue;
        double v[4];
        bool usable = true;
        const char* names[] = {"x", "y", "w", "h"};
        for (int i = 0; i < 4 && usable; ++i) {
            const auto it = item.find(names[i]);
            usable = it != item.end() && it->is_number();
            if (usable) v[i] = it->get<double>();
            usable = usable && std::isfinite(v[i]);
        }
        if (!usable) continue;
        const double x = v[0], y = v[1], w = v[2], h = v[3];
        if (!(w > 0) || !(h > 0)) continue;
        RedactionBox b;
        b.x0 = std::max(x, 0.0);
        b.x1 = std::min(x + w, 1.0);
        b.y0 = std::max(y, 0.0);
        b.y1 = std::min(y + h, 1.0);
        if (!(b.x0 < b.x1) || !(b.y0 < b.y1)) continue;
        const auto kind = item.find("kind");
        if (kind != item.end() && kind->is_string()) b.kind = std::string(text::trim(kind->get_ref<const std::string&>()));
        boxes.push_back(std::move(b));
    }
    return boxes;
}

std::vector<PixelBox> regions_to_pixels(const std::vector<RedactionBox>& boxes, std::uint32_t width,
                                        std::uint32_t height) {
    const float W = float(width), H = float(height);
    std::vector<PixelBox> out;
    out.reserve(boxes.size());
    for (const RedactionBox& b : boxes) {
        const float x0 = float(b.x0), y0 = float(b.y0), x1 = float(b.x1), y1 = float(b.y1);
        PixelBox r;
        r.left = std::clamp(std::floor(x0 * W - 2.0f), 0.0f, W);
        r.top = std::clamp(std::floor(y0 * H - 2.0f), 0.0f, H);
        r.right = std::clamp(std::ceil(x1 * W + 2.0f), 0.0f, W);
        r.bottom = std::clamp(std::ceil(y1 * H + 2.0f), 0.0f, H);
        if (r.left < r.right && r.top < r.bottom) out.push_back(r);
    }
    return out;
}

}  // namespace editor

Editor::RedactionOutcome Editor::apply_redaction(std::string_view answer) {
    const nlohmann::json regions = editor::find_redaction_regions(answer);
    if (!regions.is_array()) return {false, i18n::tr("editor.ai.redact_unreadable")};
    const std::vector<editor::RedactionBox> boxes = editor::parse_redaction_regions(regions);
    const std::vector<editor::PixelBox> rects = editor::regions_to_pixels(boxes, image->width, image->height);
    if (rects.empty()) return {true, i18n::tr("editor.ai.redact_none")};

    // An open text box would take keys while the masks are the news; a blank
    // one goes before the undo entry, so one undo takes every mask away.
    end_text_edit();
    selection.reset();
    push_undo();
    Style masking = style_of(styles, Tool::Obfuscate);
    masking.obfuscation = Obfuscation::Blur;
    masking.blur_radius = std::max<std::uint32_t>(masking.blur_radius, 15);
    masking.grow_with_box = true;  // what was asked to be hidden, at any size
    elements.reserve(elements.size() + rects.size());
    for (const editor::PixelBox& r : rects) {
        Element e;
        e.shape = shape::Obfuscate{};
        e.a = {r.left, r.top};
        e.b = {r.right, r.bottom};
        e.style = masking;
        elements.push_back(std::move(e));
    }

    std::string result = i18n::tr_args("editor.ai.redact_done", {std::to_string(rects.size())});
    std::unordered_set<std::string_view> seen;
    std::string kinds;
    for (const editor::RedactionBox& b : boxes) {
        if (b.kind.empty() || !seen.insert(b.kind).second) continue;
        if (!kinds.empty()) kinds += ", ";
        kinds += b.kind;
    }
    if (!kinds.empty()) result += "\n" + kinds;
    return {true, std::move(result)};
}
