// The home window: header bar, status bar and the body with the mode cards.
//
// [SECTION] Helpers
// [SECTION] Header bar
// [SECTION] Status bar
// [SECTION] Body and mode cards
// [SECTION] The window

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "core/about_info.h"
#include "gui/shown_text.h"
#include "ui/home_ui.h"
#include "hotkeys/hotkeys.h"
#include "i18n/i18n.h"
#include "output/output.h"
#include "ui/look.h"

namespace ui {

namespace {

// [SECTION] Helpers -------------------------------------------------------------

constexpr float kHeaderHeight = 48.f;
constexpr float kStatusHeight = 44.f;
constexpr float kStatusFont = 12.5f;
constexpr float kBodySide = 20.f;  // keeps the cards off the window edge at the minimum width

// Nothing in the home window scrolls with the wheel.
constexpr ImGuiWindowFlags kPanelExtra = ImGuiWindowFlags_NoScrollWithMouse;

// [SECTION] Header bar ----------------------------------------------------------

HomeAction home_footer(ImVec2 min, ImVec2 max) {
    // The two buttons at the right end, added from the right.
    HomeAction action;
    // Slots are measured back from the right edge: the first button starts 10 + side before max.x,
    // the second another side + 4 before that, so both shift together when the window is resized.
    const float side = ui::kInteractHeight, gap = 4.f;
    const float y = std::round((min.y + max.y - side) * 0.5f);
    ImGui::SetCursorScreenPos(ImVec2(max.x - 10.f - side, y));
    if (ui::icon_button(ui::IconKind::Sliders, i18n::tr("home.preferences").c_str()).clicked)
        action = {HomeActionKind::Preferences};
    // Read once so that the icon and the requested theme agree: in the dark look the sun is shown
    // and a click asks for Light.
    const bool dark = ui::look_is_dark();
    ImGui::SetCursorScreenPos(ImVec2(max.x - 10.f - 2.f * side - gap, y));
    const auto kind = dark ? ui::IconKind::Sun : ui::IconKind::Moon;
    if (ui::icon_button(kind, i18n::tr("home.toggle_theme").c_str()).clicked)
        action = {.kind = HomeActionKind::Theme, .theme = dark ? Theme::Light : Theme::Dark};
    return action;
}

// Draws the logo and the product name itself; the returned action comes from the buttons that
// home_footer adds at the other end.
HomeAction home_header(ImVec2 min, ImVec2 max) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float mid = (min.y + max.y) * 0.5f;
    ImGui::SetCursorScreenPos(ImVec2(min.x + 18.f, std::round(mid - 11.f)));
    ui::logo_mark();
    ImFont* f = ui::font(ui::FontFamily::SpaceGrotesk, 15.f);
    // The name starts at 18 + 22 + 10 = 50 points from the left: the margin, the logo's width and
    // a gap. The 11 in the logo's y is half of that 22.
    const ImVec2 ts = ui::text_size(f, core::kProductName);
    ui::draw_text(dl, f, ui::rounded(ImVec2(min.x + 18.f + 22.f + 10.f, mid - ts.y * 0.5f)), ui::palette().text,
                  core::kProductName);
    return home_footer(min, max);
}

// [SECTION] Status bar ------------------------------------------------------------

// A small text link in the weak colour that underlines while hovered.
bool quiet_link(const char* id, ImFont* f, ImVec2 pos, std::string_view text) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 ts = ui::text_size(f, text);
    // The hit test has to come before the drawing, because its hover result picks the text colour
    // and the underline.
    const Hit h = hit_area(id, pos, ts);
    const Rgba colour = h.hovered ? ui::palette().text : ui::palette().weak_text;
    ui::draw_text(dl, f, ui::rounded(pos), colour, text);
    if (h.hovered) dl->AddRectFilled(ImVec2(pos.x, pos.y + ts.y - 1.f), ImVec2(pos.x + ts.x, pos.y + ts.y), u32(colour));
    return h.clicked;
}

// The right end of the status bar; returns its left edge.
float home_open_last(const HomeInputs& in, ImVec2 min, ImVec2 max, HomeAction& action) {
    const ui::Palette& p = ui::palette();
    const float mid = (min.y + max.y) * 0.5f;
    const std::string& open_last = i18n::tr("home.open_last");
    // x is the left edge of what has been placed so far. Each item subtracts its own width before
    // it is drawn, so the order here is the order from right to left.
    float x = max.x - 20.f;
    if (in.has_last_capture) {
        const ImVec2 ts = ui::text_size(ui::font(ui::TextStyle::Body), open_last);
        x -= ts.x;
        ImGui::SetCursorScreenPos(ImVec2(std::round(x), std::round(mid - ts.y * 0.5f)));
        if (ui::link_button(open_last.c_str()).clicked) action = {HomeActionKind::OpenLast};
    } else {
        // With no capture yet the same words are plain weak text. The hit area serves only the
        // tooltip and its click is not read, so OpenLast cannot be raised in this state.
        ImFont* f = ui::font(ui::FontFamily::Inter, kStatusFont);
        const ImVec2 ts = ui::text_size(f, open_last);
        x -= ts.x;
        const ImVec2 pos(x, mid - ts.y * 0.5f);
        const Hit h = hit_area("##open_last", pos, ts);
        ui::draw_text(ImGui::GetWindowDrawList(), f, ui::rounded(pos), p.weak_text, open_last);
        if (h.hovered) {
            // The last cursor set in a frame wins, so this must stay after hit_area to leave the
            // arrow showing.
            ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
            ImGui::SetTooltip("%s", gui::shown(i18n::tr("home.no_capture_yet").c_str()));
        }
    }
    x -= 16.f;
    // The credit: the publisher, opening the web site.
    ImFont* f = ui::font(ui::FontFamily::Inter, kStatusFont);
    const ImVec2 ts = ui::text_size(f, core::kPublisherName);
    x -= ts.x;
    if (quiet_link("##credit", f, ImVec2(std::round(x), std::round(mid - ts.y * 0.5f)), core::kPublisherName))
        action = {HomeActionKind::WebSite};
    return x;
}

// Draws the dot and the text at the left end. right_edge is what home_open_last returned, so the
// text is fitted to the space that the right end leaves.
HomeAction home_status_lines(const HomeInputs& in, ImVec2 min, ImVec2 max, float right_edge) {
    HomeAction action;
    const ui::Palette& p = ui::palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* f = ui::font(ui::FontFamily::Inter, kStatusFont);
    const float mid = (min.y + max.y) * 0.5f;
    const float left = min.x + 20.f;
    const float text_x = left + 7.f + 8.f;
    // With min.x = 0 and right_edge = 500 the text starts at 35 and gets 500 - 24 - 35 = 441
    // points. The floor of 40 keeps the width positive in a very narrow window.
    const float width = std::max(right_edge - 24.f - text_x, 40.f);

    Rgba dot = p.green, colour = p.weak_text;
    std::string text;
    bool clickable = true, problem = false;
    // A notice replaces the status line, even one that reports shortcut problems, and it cannot be
    // clicked.
    if (in.notice) {
        text = std::string(*in.notice);
        colour = p.text;
        if (in.notice_failure) dot = colour = ui::kErrorColour;
        clickable = false;
    } else {
        StatusLine line = home_status_line(in);
        text = std::move(line.text);
        problem = line.problem;
        if (problem) dot = colour = ui::kErrorColour;
    }
    // A notice too long for one line takes two; anything longer ends in "…"
    // and shows whole in a tooltip.
    std::string first = text, second;
    bool shortened = false;
    if (ui::text_size(f, text).x > width) {
        const char* start = text.data();
        const char* end = start + text.size();
        // Only a notice may wrap. For the status line brk stays at start, which fails the next
        // test and leaves the whole text to be cut to a single line.
        const char* brk = in.notice ? f->CalcWordWrapPositionA(f->Scale, start, end, width) : start;
        if (brk > start && brk < end) {
            first.assign(start, brk);
            while (brk < end && (*brk == ' ' || *brk == '\n')) ++brk;
            // rest points into the buffer of text, so text must not change while rest is in use.
            // The blanks at the break are already skipped and do not count as shortening.
            const std::string_view rest(brk, std::size_t(end - brk));
            second = ui::fit_text(f, rest, width);
            shortened = second.size() != rest.size();
        }
        // Without a split, first is still the whole text and is cut here. After a split, this fits
        // the first of the two lines.
        const std::string cut = ui::fit_text(f, first, width);
        shortened = shortened || cut.size() != first.size();
        first = cut;
    }
    const float line_h = ui::font_points(f);
    // With line_h = 12 two lines take 25 points. In a 44-point bar starting at y = 0 the block
    // then begins at round(22 - 12.5) = 10, while a single line begins at 16.
    const float block_h = second.empty() ? line_h : 2.f * line_h + 1.f;
    const float top = std::round(mid - block_h * 0.5f);
    // The dot is 7 points across, the same 7 that text_x allows for, and it stays at mid height
    // whether the text has one line or two.
    dl->AddCircleFilled(ImVec2(left + 3.5f, mid), 3.5f, u32(dot), 16);
    const float first_w = ui::text_size(f, first).x, second_w = ui::text_size(f, second).x;
    // The area covers the wider of the two lines. A notice needs it as well, since its tooltip
    // depends on the hover result.
    const Hit h = hit_area("##status", ImVec2(text_x, top), ImVec2(std::max(first_w, second_w), block_h));
    if (!clickable && h.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
    ui::draw_text(dl, f, ui::rounded(ImVec2(text_x, top)), colour, first);
    if (!second.empty()) ui::draw_text(dl, f, ui::rounded(ImVec2(text_x, top + line_h + 1.f)), colour, second);
    // The tooltip gets the full text, not the fitted pieces. Passing it through "%s" keeps a
    // percent sign in a path or notice from being read as a format.
    if (h.hovered && shortened) ImGui::SetTooltip("%s", gui::shown(text.c_str()));
    // Only the status line is clickable and it never splits, so underlining the first line is
    // enough.
    if (clickable && h.hovered)
        dl->AddRectFilled(ImVec2(text_x, top + line_h - 1.f), ImVec2(text_x + first_w, top + line_h), u32(colour));
    if (clickable && h.clicked) action = {problem ? HomeActionKind::Preferences : HomeActionKind::OpenFolder};
    return action;
}

// Joins the two ends of the bar. The right end must be laid out first, because its left edge
// limits the text on the left; its action also wins if both report one.
HomeAction home_status_block(const HomeInputs& in, ImVec2 min, ImVec2 max) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, ImVec2(max.x, min.y + 1.f), u32(ui::palette().border));
    HomeAction right;
    const float right_edge = home_open_last(in, min, max, right);
    const HomeAction left = home_status_lines(in, min, max, right_edge);
    return right.kind != HomeActionKind::None ? right : left;
}

// [SECTION] Body and mode cards -----------------------------------------------------

struct Card {
    // Also the ID of the card's hit area, so two cards must not share a key.
    const char* title_key;
    ui::IconKind icon;
    // A pointer to member lets the table be constexpr while the shortcut is read from the current
    // Settings on each frame.
    std::string Settings::*shortcut;
    CaptureMode mode;
    bool primary;
};
// The table order is the layout order: even entries go in the left column, odd ones in the right,
// two to a row.
constexpr Card kCards[] = {
    {"home.mode.region", ui::IconKind::Region, &Settings::region_hotkey, CaptureMode::Region, true},
    {"home.mode.window", ui::IconKind::Window, &Settings::window_hotkey, CaptureMode::WindowPick, false},
    {"home.mode.screen", ui::IconKind::Screen, &Settings::screen_hotkey, CaptureMode::ScreenPick, false},
    {"home.mode.all_screens", ui::IconKind::AllScreens, &Settings::all_screens_hotkey, CaptureMode::AllScreens, false},
};

// Draws one card back to front and reports whether it was clicked. The caller turns the click into
// an action.
bool home_mode_card(const Card& card, const std::string& shortcut_text, ImVec2 min, ImVec2 size) {
    const ui::Palette& p = ui::palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    const Hit h = hit_area(card.title_key, min, size);
    const float radius = 14.f;
    Rgba ink, chip_text, chip_fill;
    if (card.primary) {
        // The glow radius is at most half the shorter side. The glow is painted before the card
        // and 6 points lower, so the card covers its middle and more of it shows below.
        const float glow_radius = std::round(std::min(std::min(size.x, size.y) * 0.5f, 14.f));
        paint_glow(dl, ImVec2(min.x, min.y + 6.f), ImVec2(max.x, max.y + 6.f), 18.f, glow_radius, p.accent_glow);
        ui::rounded_rect_shape(dl, min, max, radius, p);
        // Hovering lays a thin white veil over the accent fill. The plain cards change only their
        // border colour.
        if (h.hovered) dl->AddRectFilled(min, max, u32(ui::white_alpha(20)), radius);
        ink = chip_text = p.ink_on_accent;
        chip_fill = ui::fade(ink, 36);
    } else {
        dl->AddRectFilled(min, max, u32(p.surface), radius);
        dl->AddRect(min, max, u32((h.hovered ? p.accent_border : p.border)), radius, 0, 1.f);
        ink = p.text;
        chip_text = p.weak_text;
        chip_fill = p.hover_fill;
    }
    ui::paint_icon(dl, card.icon, ImVec2(min.x + 20.f, min.y + 18.f), ImVec2(min.x + 44.f, min.y + 42.f), ink);

    // The shortcut chip at the top right; it never runs into the icon.
    ImFont* chip_font = ui::font(ui::FontFamily::InterSemiBold, 11.f);
    // What remains beside the icon: 20 for the right margin, 44 up to the icon's right edge, 12
    // for a gap and 14 for the chip's padding. A card 294 wide leaves 204 points for the text.
    const float chip_room = size.x - 20.f - 44.f - 12.f - 14.f;
    const std::string chip = ui::fit_text(chip_font, shortcut_text, chip_room);
    const ImVec2 cs = chip.empty() ? ImVec2(0.f, 0.f) : ui::text_size(chip_font, chip);
    const ImVec2 chip_max(max.x - 20.f, min.y + 18.f + cs.y + 8.f);
    // The right edge is fixed and the chip grows to the left with its text, up to the limit set by
    // chip_room.
    const ImVec2 chip_min(chip_max.x - cs.x - 14.f, min.y + 18.f);
    dl->AddRectFilled(chip_min, chip_max, u32(chip_fill), 6.f);
    if (!chip.empty())
        ui::draw_text(dl, chip_font, ui::rounded(ImVec2(chip_min.x + 7.f, chip_min.y + 4.f)), chip_text, chip);

    ImFont* title_font = ui::font(ui::FontFamily::InterSemiBold, 16.f);
    const std::string title = ui::fit_text(title_font, i18n::tr(card.title_key), size.x - 40.f);
    const ImVec2 ts = ui::text_size(title_font, title);
    // The title hangs from the bottom edge, so its distance to that edge holds whatever the card's
    // height.
    ui::draw_text(dl, title_font, ui::rounded(ImVec2(min.x + 20.f, max.y - 18.f - ts.y)), ink, title);
    return h.clicked;
}

HomeAction home_mode_buttons(const HomeInputs& in, ImVec2 origin, float w) {
    HomeAction action;
    // Rounding down keeps both columns inside w: a width of 601 gives 294 per card, and 294 + 12 +
    // 294 = 600.
    const float card_w = std::floor((w - 12.f) * 0.5f), card_h = 112.f;
    for (std::size_t i = 0; i < std::size(kCards); ++i) {
        const Card& c = kCards[i];
        // With card_w = 314, the entry at i = 3 lands in column 1 and row 1, at origin + (326,
        // 124).
        const ImVec2 min(origin.x + float(i % 2) * (card_w + 12.f), origin.y + float(i / 2) * (card_h + 12.f));
        if (home_mode_card(c, hotkeys::card_text(in.settings->*c.shortcut), min, ImVec2(card_w, card_h)))
            action = {.kind = HomeActionKind::Capture, .mode = c.mode};
    }
    return action;
}

// Returns the font's size, not the measured text, so the cards below stay in place when the title
// is cut or translated.
float home_title(ImVec2 origin, float w) {
    ImFont* f = ui::font(ui::FontFamily::SpaceGrotesk, 24.f);
    const std::string title = ui::fit_text(f, i18n::tr("home.title"), w);
    ui::draw_text(ImGui::GetWindowDrawList(), f, ui::rounded(origin), ui::palette().text, title);
    return ui::font_points(f);
}

HomeAction home_body(const HomeInputs& in, ImVec2 min, ImVec2 avail) {
    // The content stops growing at 640 points and is centred by indent: 1000 points available give
    // w = 640 and an indent of 180.
    const float w = std::min(avail.x, 640.f);
    // Centres a block of 290 points, at least 8 from the top, and snaps the result to 1/32 point.
    // A height of 508 gives 109, and a height of 300 gives 8 instead of 5.
    const float top = std::round(std::max((avail.y - 290.f) * 0.5f, 8.f) * 32.f) / 32.f;
    const float indent = std::max((avail.x - w) * 0.5f, 0.f);
    const ImVec2 origin(min.x + indent, min.y + top);
    const float title_h = home_title(origin, w);
    return home_mode_buttons(in, ImVec2(origin.x, origin.y + title_h + 22.f), w);
}

HomeAction home_body_frame(const HomeInputs& in, ImVec2 pos, ImVec2 size) {
    HomeAction action;
    if (begin_panel("##home_body", pos, size, ImVec2(0.f, 0.f), palette().background, kPanelExtra)) {
        const ImVec2 min(pos.x + kBodySide, pos.y);
        action = home_body(in, min, ImVec2(size.x - 2.f * kBodySide, size.y));
    }
    // Runs whatever begin_panel returned, as in the other two panels. A panel that is not drawn
    // yields action None.
    end_panel();
    return action;
}

}  // namespace

// No blur in the painter: a glow from growing, fading layers.
void paint_glow(ImDrawList* dl, ImVec2 min, ImVec2 max, float blur, float radius, Rgba colour) {
    constexpr int kSteps = 9;
    // Goes from the largest layer to the smallest. With blur 18 they reach out from 9 points down
    // to 1, and because they overlap, the colour builds up towards the rectangle.
    for (int i = kSteps; i >= 1; --i) {
        const float t = float(i) / float(kSteps);
        const float grow = blur * 0.5f * t;
        // The outermost layer has t = 1 and alpha 0; the innermost has t = 1/9 and alpha 45. The
        // factor 1 - t * t makes the edge fade out softly.
        const auto alpha = std::uint8_t(std::lround(255.f * (1.f - t * t) / float(kSteps) * 1.6f));
        dl->AddRectFilled(ImVec2(min.x - grow, min.y - grow), ImVec2(max.x + grow, max.y + grow),
                          u32(ui::fade(colour, alpha)), radius + grow);
    }
}

// [SECTION] The window ------------------------------------------------------------------

StatusLine home_status_line(const HomeInputs& in) {
    // A single problem has its own wording without a number. Any problem hides the folder text,
    // and the flag sends a click to the preferences instead.
    if (in.problem_count == 1) return {i18n::tr("home.shortcut_unavailable"), true};
    if (in.problem_count > 1) return {i18n::tr_screen("home.shortcuts_unavailable", {std::to_string(in.problem_count)}), true};
    const std::string folder = output::display_path(in.settings->output_dir, settings::home_dir());
    if (in.settings->copy_to_clipboard) return {i18n::tr_screen("home.folder_with_clipboard", {folder}), false};
    return {folder, false};
}

HomeAction home_window(const HomeInputs& in) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The viewport may not start at (0, 0), so every panel is placed relative to pos.
    const ImVec2 pos = vp->Pos, size = vp->Size;

    HomeAction header, status, body;
    if (begin_panel("##home_header", pos, ImVec2(size.x, kHeaderHeight), ImVec2(0.f, 0.f), palette().background,
                    kPanelExtra))
        header = home_header(pos, ImVec2(pos.x + size.x, pos.y + kHeaderHeight));
    end_panel();

    const ImVec2 status_pos(pos.x, pos.y + size.y - kStatusHeight);
    if (begin_panel("##home_status", status_pos, ImVec2(size.x, kStatusHeight), ImVec2(0.f, 0.f), palette().background,
                    kPanelExtra))
        status = home_status_block(in, status_pos, ImVec2(pos.x + size.x, pos.y + size.y));
    end_panel();

    // A height of 600 leaves 600 - 48 - 44 = 508 for the body. The clamp avoids a negative size
    // when the window is shorter than its two bars.
    const float body_h = std::max(size.y - kHeaderHeight - kStatusHeight, 0.f);
    body = home_body_frame(in, ImVec2(pos.x, pos.y + kHeaderHeight), ImVec2(size.x, body_h));

    // The choice is made only after all three panels are drawn, so a click never leaves the frame
    // incomplete. The header comes first, then the status bar, then the body.
    if (header.kind != HomeActionKind::None) return header;
    if (status.kind != HomeActionKind::None) return status;
    return body;
}

}  // namespace ui
