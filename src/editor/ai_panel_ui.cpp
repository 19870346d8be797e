// The AI side panel and the consent dialog's contents, drawn every frame
// inside the editor's right column. Outside text (answers, questions, names)
// is drawn only through TextUnformatted or the painter, never as a format.
//
// [SECTION] Conversation
// [SECTION] Panel
// [SECTION] Consent

#include <imgui.h>

#include <algorithm>
#include <array>

#include "ai/tasks.h"
#include "core/text.h"
#include "editor/ai_panel_ui.h"
#include "gui/gui.h"
#include "gui/shown_text.h"
#include "i18n/i18n.h"
#include "ui/look.h"
#include "ui/spinner.h"

namespace editor {

namespace {

constexpr std::array<std::string_view, 6> kExamples = {
    "editor.ai.example.show",      "editor.ai.example.summary", "editor.ai.example.error",
    "editor.ai.example.sensitive", "editor.ai.example.reply",   "editor.ai.example.chart",
};

constexpr float kTextPoints = 13.f;

// Characters of an answer shown in the panel, beyond what any task's token
// budget lets a service send: a service's megabytes would cost their layout
// whenever the width or the font changes. Copy and Save… take the whole answer.
constexpr std::size_t kShownChars = 64 * 1024;

// Short outside text (a label of the panel), wrapped, its glyphs grown as needed.
void wrapped(std::string_view s, std::optional<Rgba> colour = std::nullopt) { ui::wrapped_any_script(s, kTextPoints, colour); }

// An entry's text (an answer or a failure), wrapped and laid out once; cut
// with "…" past kShownChars, and, where Copy and Save… follow, a line
// saying that they take the whole answer.
void entry_text(AiEntry& e, const ui::Palette& pal, std::optional<Rgba> colour, bool with_buttons) {
    const std::string_view s = e.text;
    const std::string_view shown = s.substr(0, text::prefix_bytes(s, kShownChars));
    ui::long_wrapped_text(shown, kTextPoints, e.layout, colour);
    if (shown.size() == s.size()) return;
    wrapped("\u2026", colour);  // in a font noted for the mark itself: the shown part may lack it
    if (with_buttons) ui::wrapped_text(i18n::tr("editor.ai.cut_note"), pal.weak_text);
}

// The title in a framed box; the box is scrolled into view when asked.
void title_box(const AiEntry& e, const ui::Palette& pal, bool scroll_here) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(start.x + 12, start.y + 8));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(width - 24, 1.0f));
    ui::push_any_script_font(e.title, kTextPoints);  // a question as the user typed it
    ui::text_unformatted(e.title);
    ui::pop_any_script_font();
    ImGui::PopTextWrapPos();
    const ImVec2 end(start.x + width, ImGui::GetItemRectMax().y + 8);
    dl->ChannelsSetCurrent(0);
    dl->AddRectFilled(start, end, ui::u32(pal.faint_fill), 10);
    dl->AddRect(start, end, ui::u32(pal.border), 10, 0, 1);
    dl->ChannelsMerge();
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, end.y - start.y));
    if (scroll_here) ImGui::SetScrollHereY(0.0f);
}

// Copy and Save… under an answer.
void answer_buttons(AiPanel& panel, AiEntry& e, double now, AiPanelReport& report) {
    if (!e.copy_text) e.copy_text = ai::tasks::postprocess_answer(e.task, e.text);
    const std::string& clean = *e.copy_text;
    ImGui::PushID(static_cast<int>(e.id));
    const bool marked = panel.copied && panel.copied->first == e.id && now < panel.copied->second;
    if (marked) gui::request_repaint_after(std::max(panel.copied->second - now, 0.01));
    if (ui::icon_toggle_button(marked ? ui::IconKind::Check : ui::IconKind::Copy, i18n::tr("editor.ai.copy").c_str(), marked).clicked) {
        ImGui::SetClipboardText(clean.c_str());
        panel.copied = std::make_pair(e.id, now + 1.5);
        gui::request_repaint_after(1.5);
    }
    ImGui::SameLine(0, 2);
    if (ui::icon_toggle_button(ui::IconKind::Download, i18n::tr("editor.ai.save").c_str(), false).clicked)
        report = {AiPanelReportKind::SaveAnswer, clean, std::string(answer_extension(e.task))};
    ImGui::PopID();
}

// [SECTION] Conversation -------------------------------------------------------------

void examples(AiPanel& panel, bool may_send, const ui::Palette& pal, AiPanelReport& report) {
    wrapped(i18n::tr("editor.ai.examples_intro"), pal.weak_text);
    ImGui::Dummy(ImVec2(0, 8));
    for (std::string_view key : kExamples) {
        const std::string text = i18n::tr(key);
        const std::string shown = "› " + text;
        ImGui::PushID(key.data());
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ui::wrapped_text(shown, pal.accent_text);
        // A click on release, as a button's: on the press the focused
        // question field still writes its text back, and the consent dialog
        // the click may open would take the press for a click outside it.
        if (ui::hit_area("##example", at, ImGui::GetItemRectSize()).clicked) {
            panel.question = text;
            if (may_send) report = {AiPanelReportKind::Send, {}, {}};
            else panel.focus_question = true;
        }
        ImGui::PopID();
        ImGui::Dummy(ImVec2(0, 4));
    }
}

void conversation(AiPanel& panel, bool may_send, const ui::Palette& pal, double now, AiPanelReport& report) {
    if (panel.entries.empty()) {
        examples(panel, may_send, pal, report);
        return;
    }
    const auto scroll_to = panel.scroll_to;
    panel.scroll_to.reset();
    ImGui::PushFont(ui::font(ui::FontFamily::Inter, kTextPoints));
    for (std::size_t i = 0; i < panel.entries.size(); ++i) {
        AiEntry& e = panel.entries[i];
        if (i > 0) {
            ImGui::Dummy(ImVec2(0, 14));
            const ImVec2 p = ImGui::GetCursorScreenPos();
            ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + ImGui::GetContentRegionAvail().x, p.y + 1),
                                                      ui::u32(pal.border));
            ImGui::Dummy(ImVec2(0, 1 + 14));
        }
        title_box(e, pal, scroll_to == e.id);
        ImGui::Dummy(ImVec2(0, 8));
        const bool last = i + 1 == panel.entries.size();
        switch (e.state) {
            case AiEntryState::Running:
                ImGui::PushID(static_cast<int>(e.id));
                ui::spinner("##running");
                ImGui::PopID();
                ImGui::SameLine();
                ui::text_unformatted(i18n::tr("editor.ai.running"));
                break;
            case AiEntryState::Stopped: ui::text_unformatted(i18n::tr("editor.ai.stopped")); break;
            case AiEntryState::Failed: entry_text(e, pal, ui::kErrorColour, false); break;
            case AiEntryState::Answer:
                if (last && e.task == AiTask::SuggestName && panel.suggested_name) {
                    ImGui::Dummy(ImVec2(0, 12));
                } else if (text::trim(e.text).empty()) {
                    ui::text_unformatted(i18n::tr("editor.ai.empty"));
                } else {
                    entry_text(e, pal, std::nullopt, e.task != AiTask::Redact);
                    if (e.task != AiTask::Redact) {
                        ImGui::Dummy(ImVec2(0, 2));
                        answer_buttons(panel, e, now, report);
                    }
                }
                break;
        }
        ImGui::Dummy(ImVec2(0, 4));
    }
    ImGui::PopFont();
}

// Rows of the capture-name field: its height follows the name's length.
int name_rows(const std::string& name) { return std::min<int>(1 + int(text::scalar_count(name) / 48), 3); }

// The height the input area takes below the conversation.
float input_height(const AiPanel& panel) {
    float h = 10 + 38 + 3 * ImGui::GetStyle().ItemSpacing.y;
    if (panel.suggested_name) {
        const int rows = name_rows(*panel.suggested_name);
        h += 10 + std::max(ImGui::GetTextLineHeight() * float(rows) + 18, 34.0f) + 6 + 30 + 2 * ImGui::GetStyle().ItemSpacing.y;
    }
    return h;
}

}  // namespace

// [SECTION] Panel ---------------------------------------------------------------------

AiPanelReport ai_panel(AiPanel& panel, bool may_send, bool in_flight, double now) {
    const ui::Palette& pal = ui::palette();
    AiPanelReport report;

    // Header.
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushFont(ui::font(ui::FontFamily::SpaceGrotesk, 15.f));
    ui::text_unformatted(i18n::tr("editor.menu.ai"));
    ImGui::PopFont();
    ImGui::SameLine(std::max(width - 24, 0.0f));
    if (ui::icon_toggle_button(ui::IconKind::Close, i18n::tr("editor.ai.close").c_str(), false).clicked)
        report.kind = AiPanelReportKind::Close;
    ImGui::Dummy(ImVec2(0, 8));

    // Conversation, between the header and the input area.
    const float below = input_height(panel);
    const float conv_h = std::max(ImGui::GetContentRegionAvail().y - below, 40.0f);
    if (ImGui::BeginChild("##ai-answers", ImVec2(0, conv_h), false)) conversation(panel, may_send, pal, now, report);
    ImGui::EndChild();

    // Capture name with Rename.
    if (panel.suggested_name) {
        ImGui::Dummy(ImVec2(0, 10));
        ui::TextFieldOptions name_opts;
        const std::string hint = i18n::tr("editor.ai.name_hint");
        name_opts.hint = hint.c_str();
        name_opts.any_script = true;
        // Always multi-line: a field that changed kind while typed would lose its caret.
        name_opts.multiline = true;
        name_opts.rows = name_rows(*panel.suggested_name);
        ui::text_field("##ai-name", *panel.suggested_name, false, width, name_opts);
        ImGui::Dummy(ImVec2(0, 6));
        const std::string cleaned = ai::tasks::clean_name(*panel.suggested_name);
        const std::string label = i18n::tr("editor.ai.rename");
        const float button_w = ImGui::CalcTextSize(gui::shown(label.c_str())).x + 40;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(width - button_w, 0.0f));
        ImGui::BeginDisabled(cleaned.empty());
        if (ui::pill_button(label.c_str(), ui::PillLook::Primary, 30, 20).clicked && !cleaned.empty())
            report = {AiPanelReportKind::Rename, cleaned, {}};
        ImGui::EndDisabled();
    }

    // Question row.
    ImGui::Dummy(ImVec2(0, 10));
    const std::string hint = i18n::tr("editor.ai.question_hint");
    ui::TextFieldOptions q_opts;
    q_opts.hint = hint.c_str();
    q_opts.any_script = true;
    bool caret_to_end = panel.focus_question;
    q_opts.caret_to_end = &caret_to_end;
    if (panel.focus_question) {
        ImGui::SetKeyboardFocusHere();
        // The field takes the focus during the next frame, from a widget
        // pressed in it too (Stop, a quick click right after Enter): the
        // press waits for the frame after.
        gui::hold_button();
        panel.focus_question = false;
    }
    ui::text_field("##ai-question", panel.question, false, std::max(width - 38 - 8, 60.0f), q_opts);
    const bool entered = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
    ImGui::SameLine(0, 8);
    const bool can_send = may_send && !text::trim(panel.question).empty();
    const bool enabled = in_flight || can_send;
    const ui::IconKind icon = in_flight ? ui::IconKind::Stop : ui::IconKind::Enter;
    if (!enabled) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.45f);
    const ui::Response r = ui::painted_icon_button(
        pal, enabled, [icon](ImDrawList* dl, ImVec2 a, ImVec2 b, Rgba c) { ui::paint_icon(dl, icon, a, b, c); },
        "##ai-send");
    if (!enabled) ImGui::PopStyleVar();
    if (r.hovered) ImGui::SetTooltip("%s", gui::shown(i18n::tr(in_flight ? "editor.ai.stop" : "editor.ai.send").c_str()));
    if (in_flight && r.clicked) report = {AiPanelReportKind::Stop, {}, {}};
    else if (!in_flight && can_send && (r.clicked || entered)) report = {AiPanelReportKind::Send, {}, {}};
    return report;
}

// [SECTION] Consent -----------------------------------------------------------------

std::optional<ConsentChoice> ai_consent_dialog(const std::string& provider_name, const std::string& address) {
    std::optional<ConsentChoice> choice;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 440);
    ImGui::PushFont(ui::font(ui::TextStyle::Heading));
    const std::string title = i18n::tr_screen("ai.consent.title", {provider_name});
    ui::text_unformatted(title);
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(440, 4));
    const std::string body = i18n::tr_screen("ai.consent.body", {provider_name, std::string(text::trim(address))});
    ui::text_unformatted(body);
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 8));
    if (ui::accent_button(i18n::tr("ai.consent.send").c_str()).clicked) choice = ConsentChoice::Send;
    ImGui::SameLine();
    if (ui::pill_button(i18n::tr("ai.consent.cancel").c_str(), ui::PillLook::Quiet, ui::kInteractHeight, 16).clicked)
        choice = ConsentChoice::Cancel;
    return choice;
}

}  // namespace editor
