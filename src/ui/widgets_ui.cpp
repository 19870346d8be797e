// Widget helpers every screen shares. Each allocates its area in the current
// layout, draws into the window's draw list with premultiplied colours and
// answers what the pointer did.
//
// [SECTION] Allocating, hovering and tooltips
// [SECTION] Buttons
// [SECTION] Popups
// [SECTION] Tabs, links and toolbar buttons
// [SECTION] Text: size, drawing and fitting
// [SECTION] Number fields
// [SECTION] Fonts for any script
// [SECTION] Text fields
// [SECTION] Headings and the logo
// [SECTION] Rounded shapes

#include <cstdint>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/text.h"
#include "gui/shown_text.h"
#include "gui/text_ladder.h"
#include "render/display_form.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

namespace ui {
namespace {

// [SECTION] Allocating, hovering and tooltips ---------------------------------

constexpr float kPi = 3.14159265358979f;

bool layout_disabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

// Claims `bb` under `id`; advances the layout when `advance`.
Response interact(ImGuiID id, ImRect bb, bool advance) {
    Response r;
    r.min = bb.Min;
    r.max = bb.Max;
    if (advance) ImGui::ItemSize(bb);
    if (!ImGui::ItemAdd(bb, id)) return r;
    bool hovered = false, held = false;
    r.clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    r.hovered = hovered;
    r.pressed = held;
    return r;
}

Response allocate(const char* str_id, ImVec2 size) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImVec2 pos = w->DC.CursorPos;
    // An empty label would take the window's own id.
    const ImGuiID id = w->GetID(str_id && *str_id ? str_id : "##unnamed");
    return interact(id, ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y)), true);
}

void pointing_hand(const Response& r) {
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

ImVec2 centre_of(const Response& r) { return ImVec2((r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f); }

void centred_label(ImDrawList* dl, ImFont* f, const Response& r, Rgba colour, const char* label) {
    const std::string_view text = label_text(label);
    const ImVec2 ts = text_size(f, text), c = centre_of(r);
    draw_text(dl, f, rounded(ImVec2(c.x - ts.x * 0.5f, c.y - ts.y * 0.5f)), colour, text);
}

ImVec2 centred_square(const Response& r, float side) {
    const ImVec2 c = centre_of(r);
    return ImVec2(c.x - side * 0.5f, c.y - side * 0.5f);
}

// No blur in the painter: a soft glow from stacked, growing, faint layers
// whose coverage adds up to the glow colour at the centre.
void soft_glow(ImDrawList* dl, ImVec2 min, ImVec2 max, float blur, float radius, Rgba colour) {
    constexpr int kLayers = 6;
    for (int i = 0; i < kLayers; ++i) {
        const float grow = blur * 0.5f * float(kLayers - i) / float(kLayers);
        const Rgba c = fade(colour, std::uint8_t(255 / kLayers + 1));
        dl->AddRectFilled(ImVec2(min.x - grow, min.y - grow), ImVec2(max.x + grow, max.y + grow), u32(c),
                          radius + grow);
    }
}

void tooltip(const Response& r, const char* text) {
    if (r.hovered && text && *text) {
        ImGui::BeginTooltip();
        text_unformatted(text);
        ImGui::EndTooltip();
    }
}

Response icon_button_impl(IconKind kind, const char* tooltip_text, float side, float radius, float icon,
                          const Rgba* forced) {
    const Palette& p = palette();
    ImGui::PushID(int(kind));
    Response r = allocate(tooltip_text ? tooltip_text : "##icon", ImVec2(side, side));
    ImGui::PopID();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (r.hovered) dl->AddRectFilled(r.min, r.max, u32(p.hover_fill), radius);
    const Rgba colour = forced ? *forced : r.hovered ? p.text : p.weak_text;
    const ImVec2 o = centred_square(r, icon);
    paint_icon(dl, kind, o, ImVec2(o.x + icon, o.y + icon), colour);
    pointing_hand(r);
    tooltip(r, tooltip_text);
    return r;
}

ImFont* pill_font(PillLook look) {
    return look == PillLook::Quiet ? font(FontFamily::Inter, 13.f) : font(TextStyle::Button);
}

}  // namespace

// [SECTION] Buttons -----------------------------------------------------------

Response accent_button(const char* label) {
    const Palette& p = palette();
    ImFont* f = font(TextStyle::Button);
    const ImVec2 ts = text_size(f, label_text(label));
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 size(ts.x + 2.f * st.FramePadding.x, std::max(ts.y + 2.f * st.FramePadding.y, kInteractHeight));
    Response r = allocate(label, size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const Rgba outline = r.pressed ? p.accent : r.hovered ? p.accent_border : p.border;
    dl->AddRectFilled(r.min, r.max, u32(kGoldDark), st.FrameRounding);
    dl->AddRect(r.min, r.max, u32(outline), st.FrameRounding, 0, 1.f);
    centred_label(dl, f, r, kInk, label);
    return r;
}

Response pill_button(const char* label, PillLook look, float height, float padding) {
    const Palette& p = palette();
    const bool disabled = layout_disabled();
    const bool quiet = look == PillLook::Quiet;
    ImFont* f = pill_font(look);
    Response r = allocate(label, ImVec2(pill_button_width(label, look, padding), height));
    if (disabled) r.clicked = r.hovered = r.pressed = false;
    const std::uint8_t alpha = disabled ? 128 : 255;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (quiet) {
        dl->AddRectFilled(r.min, r.max, u32(fade(r.hovered ? p.hover_fill : p.surface, alpha)), 8.f);
        dl->AddRect(r.min, r.max, u32(fade(r.hovered ? p.accent_border : p.border, alpha)), 8.f, 0, 1.f);
    } else {
        const float w = r.max.x - r.min.x, h = r.max.y - r.min.y;
        const float glow_radius = std::round(std::min(std::min(w, h) * 0.5f, 8.f));
        soft_glow(dl, ImVec2(r.min.x, r.min.y + 6.f), ImVec2(r.max.x, r.max.y + 6.f), 18.f, glow_radius,
                  fade(p.accent_glow, alpha));
        if (disabled) {
            Palette faded = p;
            for (Rgba* c : {&faded.gradient_top, &faded.gradient_bottom, &faded.accent_border}) *c = fade(*c, alpha);
            rounded_rect_shape(dl, r.min, r.max, 8.f, faded);
        } else {
            rounded_rect_shape(dl, r.min, r.max, 8.f, p);
        }
        if (r.pressed)
            dl->AddRectFilled(r.min, r.max, u32(black_alpha(22)), 8.f);
        else if (r.hovered)
            dl->AddRectFilled(r.min, r.max, u32(white_alpha(22)), 8.f);
    }
    centred_label(dl, f, r, fade(quiet ? p.text : p.ink_on_accent, alpha), label);
    pointing_hand(r);
    return r;
}

Response painted_icon_button(const Palette& pal, bool enabled, const IconPainter& painter, const char* id) {
    Response r = allocate(id, ImVec2(38.f, 38.f));
    const bool hover = enabled && r.hovered;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The style's alpha fades the whole button (Send while it may not send).
    const auto a = std::uint8_t(std::lround(std::clamp(ImGui::GetStyle().Alpha, 0.f, 1.f) * 255.f));
    dl->AddRectFilled(r.min, r.max, u32(fade(hover ? pal.hover_fill : pal.surface, a)), 9.f);
    dl->AddRect(r.min, r.max, u32(fade(hover ? pal.accent_border : pal.border, a)), 9.f, 0, 1.f);
    const ImVec2 o = centred_square(r, 17.f);
    if (painter)
        painter(dl, o, ImVec2(o.x + 17.f, o.y + 17.f), fade(enabled ? pal.strong_icon : fade(pal.weak_text, 90), a));
    if (hover) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    r.hovered = hover;
    // A disabled button (undo with nothing to undo) must not act.
    r.clicked = r.clicked && enabled;
    r.pressed = r.pressed && enabled;
    return r;
}

Response icon_button(IconKind kind, const char* tooltip_text) {
    return icon_button_impl(kind, tooltip_text, 34.f, 8.f, 17.f, nullptr);
}

Response icon_toggle_button(IconKind kind, const char* tooltip_text, bool selected) {
    const Rgba accent = palette().accent_text;
    return icon_button_impl(kind, tooltip_text, 24.f, 6.f, 16.f, selected ? &accent : nullptr);
}

// [SECTION] Popups ------------------------------------------------------------

bool close_popup_on_escape() {
    ImGuiContext& g = *GImGui;
    const int esc = ImGui::GetKeyIndex(ImGuiKey_Escape);
    if (g.OpenPopupStack.empty() || esc < 0 || esc >= int(IM_ARRAYSIZE(g.IO.KeysDown)) || !ImGui::IsKeyPressed(esc, false))
        return false;
    const ImGuiWindow* top = g.OpenPopupStack.back().Window;
    if (!top || (top->Flags & ImGuiWindowFlags_Modal)) return false;
    ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
    // Otherwise the next click would only close it, and be lost.
    g.IO.KeysDown[esc] = false;
    g.IO.KeysDownDuration[esc] = -1.f;
    return true;
}

void close_popup(const char* id) {
    ImGuiContext& g = *GImGui;
    const ImGuiID wanted = ImGui::GetID(id);
    for (int i = 0; i < g.OpenPopupStack.Size; ++i)
        if (g.OpenPopupStack[i].PopupId == wanted) {
            ImGui::ClosePopupToLevel(i, true);
            return;
        }
}

// [SECTION] Tabs, links and toolbar buttons -----------------------------------

Response tab_button(const char* label, bool selected) {
    const Palette& p = palette();
    Response r = allocate(label, ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.f), 40.f));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (selected)
        dl->AddRectFilled(r.min, r.max, u32(p.accent_wash), 9.f);
    else if (r.hovered)
        dl->AddRectFilled(r.min, r.max, u32(p.hover_fill), 9.f);
    ImFont* f = selected ? font(FontFamily::InterSemiBold, 13.5f) : font(FontFamily::Inter, 13.5f);
    const ImVec2 ts = text_size(f, label_text(label));
    draw_text(dl, f, ImVec2(r.min.x + 12.f, std::round(centre_of(r).y - ts.y * 0.5f)),
              selected ? p.accent_text : p.strong_icon, label_text(label));
    pointing_hand(r);
    return r;
}

Response link_button(const char* label) {
    const Palette& p = palette();
    ImFont* f = font(TextStyle::Body);
    Response r = allocate(label, text_size(f, label_text(label)));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    draw_text(dl, f, r.min, p.accent_text, label_text(label));
    if (r.hovered) dl->AddRectFilled(ImVec2(r.min.x, r.max.y - 1.f), r.max, u32(p.accent_text));
    pointing_hand(r);
    return r;
}

Response toolbar_button(Rgba fill, Rgba label_colour, ImVec2 min, ImVec2 max, const char* label) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    Response r = interact(w->GetID(label && *label ? label : "##toolbar"), ImRect(min, max), false);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (r.hovered) dl->AddRectFilled(min, max, u32(fill), 6.f);
    centred_label(dl, font(FontFamily::InterSemiBold, 16.f), r, label_colour, label);
    pointing_hand(r);
    return r;
}

// [SECTION] Text: size, drawing and fitting -----------------------------------

float pill_button_width(const char* label, PillLook look, float padding) {
    return text_size(pill_font(look), label_text(label)).x + 2.f * padding;
}

float font_points(ImFont* f) { return f->FontSize * f->Scale; }

ImVec2 text_size(ImFont* f, std::string_view text) {
    const std::string_view s = gui::shown(text);
    return f->CalcTextSizeA(font_points(f), FLT_MAX, 0.f, s.data(), s.data() + s.size());
}

ImVec2 text_size(FontSpec spec, std::string_view text) {
    const std::string_view s = gui::shown(text);
    return font(spec.family, spec.size)->CalcTextSizeA(spec.size, FLT_MAX, 0.f, s.data(), s.data() + s.size());
}

void draw_text(ImDrawList* dl, ImFont* f, ImVec2 pos, Rgba colour, std::string_view text) {
    const std::string_view s = gui::shown(text);
    dl->AddText(f, font_points(f), pos, u32(colour), s.data(), s.data() + s.size());
}

void draw_text(ImDrawList* dl, FontSpec spec, ImVec2 pos, Rgba colour, std::string_view text) {
    const std::string_view s = gui::shown(text);
    dl->AddText(font(spec.family, spec.size), spec.size, pos, u32(colour), s.data(), s.data() + s.size());
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// What shown_rows keeps a text's rows under: the text follows it in the key.
// Its bytes are the key, so it has no padding whose bytes are left unset.
struct RowsKey {
    const ImFont* font;
    int glyphs;  // a rebuilt atlas may give the same address other widths
    float size, wrap_width;
    std::int32_t unused = 0;
};
static_assert(sizeof(RowsKey) == sizeof(const ImFont*) + 4 * sizeof(std::int32_t));

std::string make_rows(std::string_view key) {
    RowsKey k;
    std::memcpy(&k, key.data(), sizeof k);
    return display_rows(*k.font, k.size, k.wrap_width, key.substr(sizeof k));
}

}  // namespace

namespace {

// Where a link that starts before `at` and runs over it begins, within
// [from, at); npos when `at` is not inside one. A link runs to the next
// blank, with the dot that may end its sentence.
std::size_t link_start(std::string_view t, std::size_t from, std::size_t at) {
    std::size_t start = at;
    while (start > from && !blank(t[start - 1])) --start;
    std::size_t end = at;
    while (end < t.size() && !blank(t[end]) && t[end] != '\n') ++end;
    const std::string_view word = t.substr(start, end - start);
    if (word.find("://") == std::string_view::npos && !word.starts_with("www.")) return std::string_view::npos;
    return start;
}

}  // namespace

std::string display_rows(const ImFont& font, float size, float wrap_width, std::string_view t,
                         std::vector<bool>* right_to_left) {
    const char* const base = t.data();
    const float scale = font.FontSize > 0.f ? size / font.FontSize : 1.f;
    const render::Direction dir = render::has_rtl(t) ? render::screen_direction(t) : render::Direction::Auto;
    std::string out;
    out.reserve(t.size() + 16);
    render::DisplayRows rows(t, dir);
    for (std::size_t row = 0;;) {
        const std::size_t nl = t.find('\n', row);
        const std::size_t stop = nl == std::string_view::npos ? t.size() : nl;
        const bool rtl_line = right_to_left && (dir != render::Direction::Auto ? dir == render::Direction::RightToLeft
                                                : render::line_direction(t.substr(row, stop - row)) == render::Direction::RightToLeft);
        // The rows of one line, broken where the toolkit breaks them: a row
        // that takes nothing takes one character, the blanks after a row
        // go with it. A link is broken inside only when no row holds it
        // whole; the toolkit would break it at its dots.
        for (;;) {
            if (right_to_left) right_to_left->push_back(rtl_line);
            std::size_t end = stop;
            if (wrap_width > 0.f && row < stop)
                end = std::size_t(font.CalcWordWrapPositionA(scale, base + row, base + stop, wrap_width) - base);
            if (end > row && end < stop && !blank(t[end]) && !blank(t[end - 1])) {
                const std::size_t link = link_start(t, row, end);
                if (link != std::string_view::npos && link > row) {
                    std::size_t link_end = end;
                    while (link_end < stop && !blank(t[link_end])) ++link_end;
                    if (font.CalcTextSizeA(size, FLT_MAX, 0.f, base + link, base + link_end).x <= wrap_width) end = link;
                }
            }
            if (end <= row && row < stop) end = row + text::decode(t.substr(row)).length;
            std::size_t last = end;
            while (last > row && blank(t[last - 1])) --last;  // they would lead a right-to-left row
            out += rows.row(row, last);
            if (end >= stop) break;
            row = end;
            while (row < stop && blank(t[row])) ++row;
            if (row >= stop) break;
            out += '\n';
        }
        if (stop >= t.size()) break;
        out += '\n';
        row = stop + 1;
    }
    return out;
}

std::string_view shown_rows(const ImFont* f, float size, float wrap_width, std::string_view text) {
    if (!f || !render::has_rtl(text)) return text;
    static thread_local std::string key;  // reused: a look-up allocates nothing once it is large enough
    const RowsKey k{f, f->Glyphs.Size, size, wrap_width};
    key.assign(reinterpret_cast<const char*>(&k), sizeof k);
    key.append(text);
    return gui::kept_form(key, make_rows);
}

void text_unformatted(std::string_view text) {
    if (!render::has_rtl(text)) {
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        return;
    }
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    std::string_view s;
    if (w->DC.TextWrapPos >= 0.f) {
        const float wrap = ImGui::CalcWrapWidthForPos(w->DC.CursorPos, w->DC.TextWrapPos);
        s = shown_rows(ImGui::GetFont(), ImGui::GetFontSize(), wrap, text);
    } else {
        s = gui::shown(text);
    }
    // The rows are broken already: drawn again with wrapping, a row in
    // display form might break elsewhere.
    ImGui::PushTextWrapPos(-1.f);
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    ImGui::PopTextWrapPos();
}

ImVec2 rounded(ImVec2 p) { return ImVec2(std::round(p.x), std::round(p.y)); }

std::string fit_text(ImFont* f, std::string_view text, float width) {
    if (text_size(f, text).x <= width) return std::string(text);
    const std::string_view dots = "\xe2\x80\xa6";
    const float room = width - text_size(f, dots).x;
    // The starts tried are measured in their display form without keeping
    // it: only the one chosen is drawn.
    const bool rtl = render::has_rtl(text);
    const auto width_of = [&](std::string_view part) {
        if (!rtl) return text_size(f, part).x;
        const std::string s = render::display_form(part);
        return f->CalcTextSizeA(font_points(f), FLT_MAX, 0.f, s.data(), s.data() + s.size()).x;
    };
    std::size_t n = text.size();
    while (n > 0) {
        n = text::boundary_at_or_before(text, n - 1);
        if (width_of(text.substr(0, n)) <= room) break;
    }
    // The start of a catalog text is no catalog text: its direction goes with it.
    const render::Direction base = rtl ? render::screen_direction(text) : render::Direction::Auto;
    const char* mark = base == render::Direction::RightToLeft ? "\u200F" : base == render::Direction::LeftToRight ? "\u200E" : "";
    return mark + std::string(text.substr(0, n)) + std::string(dots);
}

std::string_view label_text(const char* label) {
    if (!label) return {};
    return std::string_view(label, std::size_t(ImGui::FindRenderedTextEnd(label) - label));
}

void hover_text(const char* text) {
    if (!text || !*text || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.f);
    text_unformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

namespace {

// Walks `text` one character at a time, as the line shows it.
template <typename F>
void each_char(const char* text, const char* end, F&& f) {
    for (const char* s = text; s < end;) {
        unsigned c = 0;
        const int n = ImTextCharFromUtf8(&c, s, end);
        if (n <= 0) break;
        if (c < 0x20 || c == 0x7f) c = ' ';  // line breaks, tabs, NULs: no glyph, no second line
        if (!f(ImWchar(c), s, s + n)) break;
        s += n;
    }
}

struct LineCut {
    const char* end;    // the characters drawn end here
    bool ellipsis;
    float width;
};

LineCut cut_line(ImFont* f, float width, const char* text, const char* end) {
    const float scale = f->Scale;
    float total = 0;
    bool fits = true;
    each_char(text, end, [&](ImWchar c, const char*, const char*) {
        total += f->GetCharAdvance(c) * scale;
        fits = total <= width;
        return fits;
    });
    if (fits) return {end, false, total};
    const float dots = f->GetCharAdvance(ImWchar(0x2026)) * scale;
    if (dots > width) return {text, false, 0.f};  // not even the ellipsis fits
    float used = 0;
    const char* cut = text;
    each_char(text, end, [&](ImWchar c, const char*, const char* next) {
        const float adv = f->GetCharAdvance(c) * scale;
        if (used + adv + dots > width) return false;
        used += adv;
        cut = next;
        return true;
    });
    return {cut, true, used + dots};
}

// What single_line_text keeps a cut right-to-left line under: the text follows it.
struct CutKey {
    ImFont* font;
    int glyphs;
    float width;
};

// The display form of the longest start of the line that fits with "…"
// after it: cutting the display form would drop the line's logical start.
// Found by halving: a start's width grows with it, shaping aside.
std::string make_cut(std::string_view key) {
    CutKey k;
    std::memcpy(&k, key.data(), sizeof k);
    const std::string_view t = key.substr(sizeof k);
    const render::Direction base = render::screen_direction(t);  // a cut catalog text keeps the language's
    const auto form = [&](std::size_t n) { return render::display_form(std::string(t.substr(0, n)) + "\xe2\x80\xa6", base); };
    const auto fits = [&](const std::string& s) { return !cut_line(k.font, k.width, s.data(), s.data() + s.size()).ellipsis; };
    // The start of `lo` bytes fits (none at all stands for the ellipsis
    // alone), that of `hi` does not.
    std::size_t lo = 0, hi = t.size();
    std::string best = "\xe2\x80\xa6";
    while (true) {
        std::size_t mid = text::boundary_at_or_before(t, lo + (hi - lo) / 2);
        if (mid <= lo) mid = text::boundary_at_or_after(t, lo + 1);
        if (mid >= hi) break;
        std::string s = form(mid);
        if (fits(s)) {
            lo = mid;
            best = std::move(s);
        } else {
            hi = mid;
        }
    }
    return best;
}

// The characters single_line_text walks: right-to-left text in its display
// form, cut before when it is too long.
std::string_view single_line_shown(ImFont* f, float width, std::string_view text) {
    if (!render::has_rtl(text)) return text;
    const std::string_view whole = gui::shown(text);
    if (!cut_line(f, width, whole.data(), whole.data() + whole.size()).ellipsis) return whole;
    static thread_local std::string key;
    const CutKey k{f, f->Glyphs.Size, width};
    key.assign(reinterpret_cast<const char*>(&k), sizeof k);
    key.append(text);
    return gui::kept_form(key, make_cut);
}

}  // namespace

float single_line_width(ImFont* f, float width, const char* text, const char* text_end) {
    if (!f || !text) return 0.f;
    width = std::max(width, 0.f);
    const std::string_view s = single_line_shown(f, width, {text, std::size_t((text_end ? text_end : text + std::strlen(text)) - text)});
    return cut_line(f, width, s.data(), s.data() + s.size()).width;
}

float single_line_text(ImDrawList* dl, ImFont* f, ImVec2 pos, float width, Rgba colour, const char* text,
                       const char* text_end) {
    if (!dl || !f || !text) return 0.f;
    width = std::max(width, 0.f);
    const std::string_view s = single_line_shown(f, width, {text, std::size_t((text_end ? text_end : text + std::strlen(text)) - text)});
    text = s.data();
    const char* end = text + s.size();
    const LineCut cut = cut_line(f, width, text, end);
    const float size = font_points(f), scale = f->Scale;
    float x = pos.x;
    auto put = [&](ImWchar c) {
        if (c != ' ') f->RenderChar(dl, size, ImVec2(std::round(x), std::round(pos.y)), u32(colour), c);
        x += f->GetCharAdvance(c) * scale;
    };
    each_char(text, cut.end, [&](ImWchar c, const char*, const char*) {
        put(c);
        return true;
    });
    if (cut.ellipsis) put(ImWchar(0x2026));
    return cut.width;
}

// [SECTION] Number fields -----------------------------------------------------

bool drag_int_field(const char* id, int& value, float speed, int lo, int hi, const char* format, float width) {
    ImGui::SetNextItemWidth(width);
    const int before = value;
    // AlwaysClamp holds typed values too; the clamp after it holds a value
    // the field took from elsewhere and changed.
    if (ImGui::DragInt(id, &value, speed, lo, hi, format, ImGuiSliderFlags_AlwaysClamp)) value = std::clamp(value, lo, hi);
    return value != before;
}

bool drag_float_field(const char* id, float& value, float speed, float lo, float hi, const char* format, float width) {
    ImGui::SetNextItemWidth(width);
    const float before = value;
    if (ImGui::DragFloat(id, &value, speed, lo, hi, format, ImGuiSliderFlags_AlwaysClamp))
        value = std::isnan(value) ? lo : std::clamp(value, lo, hi);
    return !(value == before);
}

// [SECTION] Fonts for any script ----------------------------------------------

namespace {
std::vector<float> g_window_scales;  // of the windows an any-script font was pushed in (UI thread)
}  // namespace

void push_any_script_font(std::string_view text, float points) {
    // A text field draws the text as typed, the helpers its display form:
    // the glyphs of both.
    ImFont* f = gui::canvas_font(gui::CanvasFamily::Proportional, points, text);
    if (render::has_rtl(text)) gui::canvas_font(gui::CanvasFamily::Proportional, points, gui::shown(text));
    if (!f) f = font(FontFamily::Inter, points);
    ImGui::PushFont(f);
    // The ladder's rungs are pixel sizes: scaled to the points asked for.
    g_window_scales.push_back(ImGui::GetCurrentWindow()->FontWindowScale);
    const float baked = f->FontSize * f->Scale;
    ImGui::SetWindowFontScale(baked > 0.f ? points / baked : 1.f);
}

void pop_any_script_font() {
    ImGui::SetWindowFontScale(g_window_scales.empty() ? 1.f : g_window_scales.back());
    if (!g_window_scales.empty()) g_window_scales.pop_back();
    ImGui::PopFont();
}

void wrapped_any_script(std::string_view text, float points, std::optional<Rgba> colour) {
    push_any_script_font(text, points);
    wrapped_text(text, colour);
    pop_any_script_font();
}

// [SECTION] Text fields -------------------------------------------------------

float text_field_inner_width(float width) { return std::max(width - 26.f, 24.f); }

bool text_field(const char* id, std::string& text, bool monospace, float width, const TextFieldOptions& opts) {
    const Palette& p = palette();
    if (opts.any_script && !monospace) {
        push_any_script_font(text, 13.f);
        // The hint is drawn in that font too.
        if (opts.hint) gui::canvas_font(gui::CanvasFamily::Proportional, 13.f, gui::shown(std::string_view(opts.hint)));
    } else {
        ImGui::PushFont(monospace ? font(FontFamily::Monospace, 12.5f) : font(FontFamily::Inter, 13.f));
    }
    ImGui::PushStyleColor(ImGuiCol_Text, vec4(p.text));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, vec4(p.field_fill));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, vec4(p.field_fill));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, vec4(p.field_fill));
    ImGui::PushStyleColor(ImGuiCol_Border, vec4(p.border));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 9.f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.f, 9.f));
    const float outer = text_field_inner_width(width) + 24.f;
    ImGuiInputTextFlags flags = opts.password ? ImGuiInputTextFlags_Password : 0;
    ImGuiInputTextCallback caret = nullptr;
    if (opts.caret_to_end) {
        flags |= ImGuiInputTextFlags_CallbackAlways;
        caret = [](ImGuiInputTextCallbackData* data) {
            auto* flag = static_cast<bool*>(data->UserData);
            if (*flag) {
                data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
                *flag = false;
            }
            return 0;
        };
    }
    // A field the user is not typing in shows its value's display form,
    // drawn over the toolkit's own text, which is made invisible; the value
    // itself stays as typed, so a click edits that.
    const bool over = !opts.password && render::has_rtl(text) && ImGui::GetActiveID() != ImGui::GetID(id);
    if (over) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.f, 0.f, 0.f, 0.f));
    bool changed;
    if (opts.multiline) {
        const float h = std::max(ImGui::GetTextLineHeight() * float(std::max(opts.rows, 1)) + 18.f, 20.f);
        changed = ImGui::InputTextMultiline(id, &text, ImVec2(outer, h), flags, caret, opts.caret_to_end);
        // The toolkit's multi-line field has no hint: draw it while empty.
        if (text.empty() && opts.hint && !ImGui::IsItemActive()) {
            const ImVec2 m = ImGui::GetItemRectMin();
            ImGui::GetWindowDrawList()->AddText(ImVec2(m.x + 12.f, m.y + 9.f), u32(p.weak_text), gui::shown(opts.hint));
        }
    } else {
        ImGui::SetNextItemWidth(outer);
        changed = opts.hint ? ImGui::InputTextWithHint(id, gui::shown(opts.hint), &text, flags, caret, opts.caret_to_end)
                            : ImGui::InputText(id, &text, flags, caret, opts.caret_to_end);
    }
    if (over) {
        ImGui::PopStyleColor();
        const ImVec2 m = ImGui::GetItemRectMin(), M = ImGui::GetItemRectMax();
        const std::string_view s = gui::shown(text);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // A right-to-left value wider than the field keeps its start, the
        // right end of its display form, in view.
        float x = m.x + 12.f;
        if (render::line_direction(text) == render::Direction::RightToLeft)
            x = std::min(x, M.x - 12.f - ImGui::CalcTextSize(s.data(), s.data() + s.size()).x);
        dl->PushClipRect(ImVec2(m.x + 12.f, m.y), ImVec2(M.x - 12.f, M.y), true);
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(x, m.y + 9.f), u32(p.text), s.data(),
                    s.data() + s.size());
        dl->PopClipRect();
    }
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(5);
    if (opts.any_script && !monospace) pop_any_script_font();
    else ImGui::PopFont();
    return changed;
}

// [SECTION] Headings and the logo ---------------------------------------------

void section_header(const char* title, const char* subtitle) {
    const Palette& p = palette();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.f));
    ImGui::PushFont(font(FontFamily::SpaceGrotesk, 16.f));
    ImGui::PushStyleColor(ImGuiCol_Text, vec4(p.text));
    text_unformatted(title);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0.f, 3.f));
    wrapped_text(subtitle, p.weak_text, font(FontFamily::Inter, 12.5f));
    ImGui::Dummy(ImVec2(0.f, 12.f));
    ImGui::PopStyleVar();
}

void property_heading(Rgba colour, const char* text) {
    ImGui::PushFont(font(FontFamily::InterSemiBold, 11.f));
    ImGui::PushStyleColor(ImGuiCol_Text, vec4(colour));
    text_unformatted(text);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void logo_mark() {
    const bool dark = palette().dark;
    ImGui::Dummy(ImVec2(22.f, 22.f));
    const ImVec2 o = ImGui::GetItemRectMin();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(o, ImVec2(o.x + 22.f, o.y + 22.f), u32((dark ? kGoldDark : kGoldLight)), 6.f);
    const float u = 22.f / 26.f;
    const float w = std::max(2.f * u, 1.f);
    auto at = [&](float gx, float gy) { return ImVec2(o.x + gx * u, o.y + gy * u); };
    const float brackets[4][6] = {
        {7, 10, 7, 7, 10, 7}, {16, 7, 19, 7, 19, 10}, {19, 16, 19, 19, 16, 19}, {10, 19, 7, 19, 7, 16}};
    for (const auto& b : brackets) {
        const ImVec2 pts[3] = {at(b[0], b[1]), at(b[2], b[3]), at(b[4], b[5])};
        dl->AddPolyline(pts, 3, u32(kInk), ImDrawFlags_None, w);
    }
    dl->AddCircleFilled(at(13, 13), 2.2f * u, u32(kInk));
}

// [SECTION] Rounded shapes ----------------------------------------------------

std::array<ImVec2, 28> rounded_rect_outline(ImVec2 min, ImVec2 max, float radius) {
    const float r = std::min({radius, (max.x - min.x) * 0.5f, (max.y - min.y) * 0.5f});
    const ImVec2 centres[4] = {{min.x + r, min.y + r}, {max.x - r, min.y + r}, {max.x - r, max.y - r}, {min.x + r, max.y - r}};
    const float base[4] = {180.f, 270.f, 0.f, 90.f};
    std::array<ImVec2, 28> pts;
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 7; ++k) {
            const float a = (base[c] + 15.f * float(k)) * kPi / 180.f;
            pts[std::size_t(c * 7 + k)] = ImVec2(centres[c].x + r * std::cos(a), centres[c].y + r * std::sin(a));
        }
    return pts;
}

Rgba gradient_at(const Palette& pal, float y, float top, float height) {
    const float t = std::clamp((y - top) / std::max(height, 1.f), 0.f, 1.f);
    auto mix = [t](std::uint8_t a, std::uint8_t b) {
        return std::uint8_t(std::lround((1.f - t) * float(a) + t * float(b)));
    };
    const Rgba a = pal.gradient_top, b = pal.gradient_bottom;
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

void rounded_rect_shape(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, const Palette& pal) {
    if (!dl) return;
    const float h = max.y - min.y;
    const float r = std::min({radius, (max.x - min.x) * 0.5f, h * 0.5f});
    const auto outline = rounded_rect_outline(min, max, radius);
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    dl->PrimReserve(28 * 3, 29);
    const ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
    const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    dl->PrimWriteVtx(c, uv, u32(gradient_at(pal, c.y, min.y, h)));
    for (const ImVec2& p : outline) dl->PrimWriteVtx(p, uv, u32(gradient_at(pal, p.y, min.y, h)));
    for (int i = 0; i < 28; ++i) {
        dl->PrimWriteIdx(base);
        dl->PrimWriteIdx(ImDrawIdx(base + 1 + i));
        dl->PrimWriteIdx(ImDrawIdx(base + 1 + (i + 1) % 28));
    }
    dl->AddRect(min, max, u32(pal.accent_border), radius, 0, 1.f);
    dl->AddLine(ImVec2(min.x + r, min.y + 1.5f), ImVec2(max.x - r, min.y + 1.5f), u32(white_alpha(64)), 1.f);
}

}  // namespace ui
