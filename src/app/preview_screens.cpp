// Preview screens: the variable's reading, the made-up pictures and setting
// up the editor, the cover or the preferences.

#include "app/preview_screens.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "app/app.h"
#include "i18n/i18n.h"
#include "overlay/overlay.h"

namespace app {

namespace {

// Blank means a space or the ASCII controls from tab to carriage return, so a no-break space
// stays. The result points into the caller's text, which must outlive it; an all-blank input comes
// back empty.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Reads the tab as a number first, then as an English or French word. Whatever matches neither
// falls back to Shortcuts, so a mistyped argument still opens the preferences.
PrefsTab tab_from(std::string_view arg) {
    arg = trim(arg);
    if (arg.empty()) return PrefsTab::Shortcuts;
    // One leading plus is dropped, so "+3" counts as 3. A lone "+" leaves no digits and goes on to
    // the word lookup, which does not know it.
    std::string_view digits = arg.front() == '+' ? arg.substr(1) : arg;
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Any length of digits, never converted: only a value below 5 names a tab.
        digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
        // "03" arrives here as "3", while "000" has been stripped to nothing and fails the size
        // test. The digit is cast straight to PrefsTab, so renumbering that enum changes which tab
        // a number opens.
        if (digits.size() == 1 && digits[0] < '5') return static_cast<PrefsTab>(digits[0] - '0');
        return PrefsTab::Shortcuts;
    }
    // Needs valid UTF-8, which parse_preview has checked for the whole value; cutting at a colon
    // or an ASCII blank cannot split a character. The returned buffer is ours to free, hence the
    // copy into a string first.
    gchar* lower = g_utf8_strdown(arg.data(), gssize(arg.size()));
    const std::string word = lower ? lower : "";
    g_free(lower);
    struct Word {
        std::string_view text;
        PrefsTab tab;
    };
    static constexpr Word kWords[] = {
        {"general", PrefsTab::Shortcuts}, {"g\u00e9n\u00e9ral", PrefsTab::Shortcuts},
        {"hotkeys", PrefsTab::Shortcuts}, {"raccourcis", PrefsTab::Shortcuts},
        {"saving", PrefsTab::Saving},     {"enregistrement", PrefsTab::Saving},
        {"look", PrefsTab::Appearance},   {"apparence", PrefsTab::Appearance},
        {"ai", PrefsTab::Ai},             {"ia", PrefsTab::Ai},
        {"about", PrefsTab::About},       {"\u00e0 propos", PrefsTab::About},
    };
    for (const Word& w : kWords)
        if (w.text == word) return w.tab;
    return PrefsTab::Shortcuts;
}

// Both corners are inclusive: 0 to 1279 covers 1280 columns. Parts outside the image are clipped,
// and a rectangle wholly outside or with swapped corners draws nothing, since the loops then have
// no range.
void fill(Image& img, int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, int(img.width) - 1), y1 = std::min(y1, int(img.height) - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            std::uint8_t* p = img.row(std::uint32_t(y)) + std::size_t(x) * 4;
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
}

}  // namespace

PreviewRequest parse_preview(const char* value) {
    PreviewRequest r;
    // The null test must come first, because the length of -1 makes the validation read up to the
    // terminating zero.
    if (!value || !g_utf8_validate(value, -1, nullptr)) return r;
    const std::string_view v(value);
    const std::size_t colon = v.find(':');
    const std::string_view name = trim(v.substr(0, colon));
    // Only the first colon splits, so a later one stays in the argument. It is left untrimmed
    // here; the branches that use it trim it themselves. Unlike the tab words, the names below are
    // matched in exact case.
    const std::string_view arg = colon == std::string_view::npos ? std::string_view{} : v.substr(colon + 1);
    if (name == "viewer") {
        r.kind = PreviewKind::Viewer;
    } else if (name == "ai") {
        r.kind = PreviewKind::Ai;
        r.ready = trim(arg) == "ready";
    } else if (name == "overlay") {
        r.kind = PreviewKind::Overlay;
    } else if (name == "prefs" || name == "settings") {
        r.kind = PreviewKind::Prefs;
        r.tab = tab_from(arg);
    }
    return r;
}

Image demo_picture() {
    Image img(1280, 720);
    fill(img, 0, 0, 1279, 719, 11, 12, 15);
    fill(img, 320, 180, 959, 539, 212, 175, 55);
    // Inset by two pixels on each side of the previous rectangle, which leaves that one visible as
    // a two-pixel border; the order of the fills matters.
    fill(img, 322, 182, 957, 537, 19, 21, 26);
    return img;
}

Image demo_desktop() {
    Image img(1280, 720);
    for (std::uint32_t y = 0; y < 720; ++y)
        for (std::uint32_t x = 0; x < 1280; ++x) {
            // Runs from 0 at the top left to just under 1 at the bottom right, so red falls from
            // 44 to 18 across the picture.
            const float t = std::min(1.0f, 0.4f * float(y) / 720.0f + 0.6f * float(x) / 1280.0f);
            const auto ch = [&](float a, float b) { return std::uint8_t(std::clamp(std::round(a - b * t), 0.0f, 255.0f)); };
            std::uint8_t* p = img.row(y) + std::size_t(x) * 4;
            p[0] = ch(44, 26), p[1] = ch(61, 37), p[2] = ch(92, 59), p[3] = 255;
        }
    // The light window with its title bar, buttons, separator, blocks and bars.
    fill(img, 90, 70, 789, 539, 244, 245, 247);
    fill(img, 90, 70, 789, 103, 230, 232, 236);
    fill(img, 102, 81, 112, 91, 229, 103, 91);
    fill(img, 118, 81, 128, 91, 232, 182, 74);
    fill(img, 134, 81, 144, 91, 95, 191, 106);
    fill(img, 120, 130, 759, 131, 205, 210, 218);
    fill(img, 120, 226, 319, 345, 61, 111, 216);
    fill(img, 340, 226, 539, 345, 224, 228, 234);
    // Each bar is 60 pixels shorter than the one above: the right edge goes from 500 to 320.
    for (int i = 0; i < 4; ++i) fill(img, 120, 160 + 14 * i, 120 + 380 - 60 * i, 167 + 14 * i, 221, 225, 231);
    for (int i = 0; i < 5; ++i) fill(img, 120, 380 + 24 * i, 700 - 70 * i, 391 + 24 * i, 221, 225, 231);
    // The dark window with rows of text marks.
    fill(img, 720, 260, 1189, 639, 30, 31, 36);
    // Painted after the light window, the dark one covers the corner where they overlap, from
    // column 720 and row 260.
    fill(img, 720, 260, 1189, 293, 42, 44, 51);
    // The lengths repeat after five rows, with right edges from 1144 down to 1036.
    for (int i = 0; i < 10; ++i) fill(img, 744, 316 + 30 * i, 744 + 400 - 27 * (i % 5), 325 + 30 * i, 58, 64, 76);
    return img;
}

void open_preview_screen(App& app, const PreviewRequest& request) {
    switch (request.kind) {
        case PreviewKind::None: return;
        case PreviewKind::Viewer:
        case PreviewKind::Ai: {
            auto ed = Editor::make(share(demo_picture()), i18n::tr("app.title.preview"), LocalDateTime::now(),
                                   std::nullopt);
            ed->load_demo();
            if (request.kind == PreviewKind::Ai) {
                ed->ai_ready = true;
                // The value start_ai_request returns goes straight into receive_ai_answer, so the
                // prepared text answers that very request. The next request is stopped instead of
                // answered.
                ed->receive_ai_answer(ed->start_ai_request(AiTask::ExtractText), false, std::string(kDemoAnswer));
                ed->start_ai_request(AiTask::Describe);
                ed->stop_ai_request();
                if (request.ready) ed->set_ai_question(i18n::tr("editor.ai.example.summary"));
            }
            app.replace_screen_with_editor(std::move(ed));
            return;
        }
        case PreviewKind::Overlay: {
            Snapshot s;
            // Monitor, image and bounds must all agree with the 1280 x 720 of demo_desktop.
            s.monitors = {geom::MonitorInfo{0, 0, 1280, 720, 1.0f, true}};
            s.images = {share(demo_desktop())};
            s.pointer_x = 900, s.pointer_y = 490;
            s.bounds = {0, 0, 1280, 720};
            s.captured_at = LocalDateTime::now();
            // No pointer hooks: the made-up desktop follows no real pointer.
            auto session = overlay::open_session(std::move(s), CoverMode::Region, true, overlay::PointerIo{});
            {
                // state_locked is used under the session's mutex; the inner block releases it
                // before the session moves to the App.
                std::lock_guard lock(session->mutex());
                overlay::CoverState& c = session->state_locked();
                // The pointer sits on the lower right corner of the selection set below: 380 + 520
                // = 900 and 190 + 300 = 490. It also repeats the snapshot's pointer, so change
                // them together.
                c.cursor = c.pointer = c.own_pointer = selection::Point{900, 490};
                c.preset_selection = geom::Rect32{380, 190, 520, 300};
            }
            app.cover_session = std::move(session);
            app.upkeep.warm.wake_count = 0;
            return;
        }
        case PreviewKind::Prefs: app.open_preferences(request.tab); return;
    }
}

}  // namespace app
