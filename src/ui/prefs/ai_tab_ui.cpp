// The AI and About pages of the preferences screen. The decisions are
// ai_tab_view's; this file only draws them and starts the jobs.

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/update_ui.h"
#include "core/text.h"
#include "deliver/deliver.h"
#include "gui/shown_text.h"
#include "i18n/i18n.h"
#include "ui/look.h"
#include "ui/prefs/ai_jobs.h"
#include "ui/prefs/prefs_widgets_ui.h"
#include "ui/spinner.h"

namespace prefs {

namespace {

constexpr int kProviderCount = 11;

Rgba label_colour() { return by_look(0x16171a, 0xc9cdd4); }

void gap(float n) { ImGui::Dummy(ImVec2(0.f, n)); }

// Peer text (answers, errors, names) wrapped at `size`, in any script as
// the AI panel draws it: a service's error may be in Chinese or Hindi.
void wrapped(float size, Rgba colour, const std::string& text) { ui::wrapped_any_script(text, size, colour); }

void field_label(const char* key) {
    label(ui::FontFamily::Inter, 12.5f, label_colour(), i18n::tr(key));
    gap(2.f);
}

void insecure_warning(std::string_view address, bool key_available) {
    if (!insecure_warning_shown(address, key_available)) return;
    gap(6.f);
    wrapped(11.5f, ui::palette().accent_text, i18n::tr("ai.error.insecure"));
}

bool plain_button(const char* key, bool enabled) {
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ui::pill_button(i18n::tr(key).c_str(), ui::PillLook::Quiet, 38.f, 14.f).clicked && enabled;
    if (!enabled) ImGui::EndDisabled();
    return clicked;
}

void progress(const char* id, const char* key) {
    ImGui::SameLine(0.f, 8.f);
    ImGui::AlignTextToFramePadding();
    ui::spinner(id);
    ImGui::SameLine();
    label(ui::FontFamily::Inter, 12.f, label_colour(), i18n::tr(key));
}

// A model name on one line of the current font at `at`, at most `width`
// wide: line breaks, NULs and other control characters as spaces, a long
// name cut with "…". The name itself is kept whole.
void model_name(ImDrawList* dl, ImVec2 at, float width, std::string_view name) {
    ui::single_line_text(dl, ImGui::GetFont(), at, width, ui::palette().text, name.data(), name.data() + name.size());
}

// The model combo: names through a clipper, each under its index, drawn as
// text (a name holding "##" or "%" is shown as it is).
void model_combo(PrefsState& state, float w) {
    const std::vector<std::string>* names = nullptr;
    if (state.models_result && state.models_result->provider == state.edited.ai_provider)
        names = std::get_if<std::vector<std::string>>(&state.models_result->names_or_error);
    const std::string_view face = text::trim(state.edited.ai_model);
    ImGui::SetNextItemWidth(w);
    ImGui::PushID("prefs_ai_model");
    // The toolkit's own face would hide what follows "##"; the name is
    // drawn into this window's list after the combo instead.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImGuiStyle& st = ImGui::GetStyle();
    const float face_w = w - ImGui::GetFrameHeight() - 2.f * st.FramePadding.x;
    if (ImGui::BeginCombo("##prefs_ai_model", "")) {
        if (names) {
            ImGuiListClipper clip;
            clip.Begin(int(names->size()));
            while (clip.Step())
                for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
                    const std::string& n = (*names)[std::size_t(i)];
                    ImGui::PushID(i);
                    // The name where the row's own label would stand.
                    const ImVec2 row = ImGui::GetCursorScreenPos();
                    const float row_w = ImGui::GetContentRegionAvail().x;
                    if (ImGui::Selectable("##m", n == state.edited.ai_model)) state.edited.ai_model = n;
                    model_name(ImGui::GetWindowDrawList(), row, row_w, n);
                    ImGui::PopID();
                }
        }
        ImGui::EndCombo();
    }
    model_name(dl, ImVec2(at.x + st.FramePadding.x, at.y + st.FramePadding.y), face_w, face);
    ImGui::PopID();
}

// The key's status (a load started when it is not known) and what the tab
// shows of it.
AiTabView current_view(PrefsState& state, const AiJobPorts& ports) {
    const KeyStatus status = ensure_key_status(state.key_status, state.key_load, state.edited.ai_provider, ports);
    return ai_tab_view(state.edited.ai_provider, state.edited.ai_base_url, status, state.api_key_input,
                       state.keyring_job.has_value(), state.keyring_error);
}

void provider_combo(PrefsState& state, float w) {
    field_label("prefs.ai.provider");
    std::optional<AiProvider> chosen;
    ImGui::SetNextItemWidth(w);
    const std::string face = ai::provider::display_name(state.edited.ai_provider);
    if (ImGui::BeginCombo("##prefs_ai_provider", gui::shown(face.c_str()))) {
        for (int i = 0; i < kProviderCount; ++i) {
            const AiProvider p = AiProvider(i);
            ImGui::PushID(i);
            if (ImGui::Selectable(gui::shown_label(ai::provider::display_name(p).c_str()), p == state.edited.ai_provider)) chosen = p;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (chosen && *chosen != state.edited.ai_provider) apply_provider_change(state, *chosen);
}

// The service's address with the warning an insecure one gets.
void address_field(PrefsState& state, const AiTabView& v, float w) {
    field_label("prefs.ai.base_url");
    ui::text_field("##prefs_ai_base_url", state.edited.ai_base_url, false, w);
    insecure_warning(state.edited.ai_base_url, v.key_available);
}

// The key field with its Clear button, spinner and note.
void key_fields(PrefsState& state, const AiTabView& v, const AiFieldWidths& w, const AiJobPorts& ports) {
    field_label(v.key_optional ? "prefs.ai.key_optional" : "prefs.ai.key");
    const std::string hint = i18n::tr(v.key_stored ? "prefs.ai.key_saved" : "prefs.ai.key_placeholder");
    ui::TextFieldOptions o;
    o.hint = hint.c_str();
    o.password = true;
    ui::text_field("##prefs_ai_key", state.api_key_input, false, w.key, o);
    ImGui::SameLine();
    if (plain_button("prefs.ai.clear_key", v.clear_enabled) && !state.keyring_job) {
        auto rx = start_key_clear(state.edited.ai_provider, ports);
        if (rx) state.keyring_job = KeyringJob{std::move(*rx), KeyringJobKind::Clear, state.edited.ai_provider};
        else state.keyring_error = rx.error();
    }
    if (v.spinner) {
        ImGui::SameLine(0.f, 8.f);
        ui::spinner("key_spinner");
    }
    gap(6.f);
    wrapped(11.5f, ui::palette().weak_text, i18n::tr("prefs.ai.key_note"));
}

// The model: the listed names, a field of its own for a custom service, the
// pictures warning, and the list's Load button with its progress or failure.
void model_section(PrefsState& state, const AiTabView& v, float w, const AiJobPorts& ports) {
    poll_model_list(state.models_request, state.models_result,
                    {state.edited.ai_provider, state.edited.ai_base_url, state.edited.ai_model, state.untouched.ai_model});
    gap(12.f);
    field_label("prefs.ai.model");
    model_combo(state, w);
    if (v.custom_fields) {
        gap(6.f);
        ui::text_field("##prefs_ai_model_text", state.edited.ai_model, false, w);
    }
    // Said here once, rather than by every task failing on the picture.
    if (ai::refuses_pictures(state.edited.ai_model)) {
        gap(6.f);
        wrapped(11.5f, ui::palette().accent_text, i18n::tr("ai.error.no_vision"));
    }
    gap(8.f);
    const bool loading = state.models_request.has_value();
    if (plain_button("prefs.ai.load_models", !loading))
        start_model_list(state.models_request, state.models_result,
                         {{}, state.edited.ai_base_url, typed_key(state.api_key_input), state.edited.ai_provider}, ports);
    if (loading) progress("models_spinner", "prefs.ai.loading_models");
    if (state.models_result && state.models_result->provider == state.edited.ai_provider)
        if (const auto* e = std::get_if<std::string>(&state.models_result->names_or_error)) {
            gap(6.f);
            wrapped(12.f, ui::kErrorColour, *e);
        }
}

// A listed provider's address and model as text, folded away.
void advanced_section(PrefsState& state, const AiTabView& v, float w) {
    ImGui::PushFont(ui::font(ui::FontFamily::InterSemiBold, 12.5f));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(label_colour()));
    const std::string title = i18n::tr("prefs.ai.advanced") + "###prefs_ai_advanced";
    const bool open = ImGui::CollapsingHeader(gui::shown_label(title.c_str()));
    ImGui::PopStyleColor();
    ImGui::PopFont();
    if (!open) return;
    gap(6.f);
    address_field(state, v, w);
    gap(10.f);
    field_label("prefs.ai.model");
    ui::text_field("##prefs_ai_model_text", state.edited.ai_model, false, w);
}

// The Test button, its progress and its outcome.
void connection_test(PrefsState& state, const AiJobPorts& ports) {
    const bool outcome_shown = state.test_outcome.has_value();
    poll_connection_test(state.test_job, state.test_outcome);
    gap(14.f);
    const bool running = state.test_job.has_value();
    if (plain_button("prefs.ai.test", !running))
        start_connection_test(state.test_job, state.test_outcome,
                              {{}, state.edited.ai_base_url, state.edited.ai_model, typed_key(state.api_key_input),
                               state.edited.ai_provider},
                              ports);
    if (running) progress("test_spinner", "prefs.ai.testing");
    if (!state.test_outcome) return;
    gap(6.f);
    if (state.test_outcome->failed)
        wrapped(12.f, ui::kErrorColour, state.test_outcome->text);
    else
        wrapped(12.f, ui::palette().text, i18n::tr_screen("prefs.ai.test_ok", {shown_answer(state.test_outcome->text)}));
    // A result that just arrived can lie below the visible page (Custom in a
    // 680 high window): it is brought into view once. The scroll lands in the
    // next frame, which nothing else may ask for: the worker's repaint can be
    // spent on this one.
    if (!outcome_shown) {
        ImGui::ScrollToItem(ImGuiScrollFlags_KeepVisibleEdgeY | ImGuiScrollFlags_NoScrollParent);
        if (ports.repaint) ports.repaint();
    }
}

}  // namespace

void ai_tab(PrefsState& state) {
    const AiJobPorts ports = ai_job_ports(state.ports);
    state.forget_results_of_old_address();

    ui::section_header(i18n::tr("prefs.ai.title").c_str(), i18n::tr("prefs.ai.hint").c_str());
    const AiFieldWidths w = ai_field_widths(ImGui::GetContentRegionAvail().x);
    provider_combo(state, w.field);
    const AiTabView v = current_view(state, ports);
    if (v.custom_fields) {
        gap(12.f);
        address_field(state, v, w.field);
    }
    if (v.key_section) {
        gap(12.f);
        key_fields(state, v, w, ports);
    }
    if (v.error_line) {
        gap(6.f);
        wrapped(12.f, ui::kErrorColour, i18n::tr_screen("prefs.ai.keyring_error", {*v.error_line}));
    }
    model_section(state, v, w.field, ports);
    if (!v.custom_fields) {
        // Read again: the key field or its Clear may have changed it in this frame.
        const AiTabView now = current_view(state, ports);
        gap(14.f);
        advanced_section(state, now, w.field);
    }
    connection_test(state, ports);
}

void about_tab(PrefsState& state) {
    if (ui::about_block()) deliver::open_web_site();
    gap(16.f);
    const bool running = state.update_job.has_value();
    ImGui::BeginDisabled(running);
    const bool clicked = ui::pill_button(i18n::tr("prefs.about.check").c_str(), ui::PillLook::Quiet, 38.f, 14.f).clicked;
    ImGui::EndDisabled();
    if (clicked && !running) state.update_check_asked = true;
    if (state.update_job) progress("update_spinner", "prefs.about.checking");
    const auto& s = state.update_status.state;
    if (std::holds_alternative<UpdateStatus::NotChecked>(s)) return;
    gap(8.f);
    if (std::holds_alternative<UpdateStatus::CheckFailed>(s)) {
        wrapped(12.f, ui::kErrorColour, i18n::tr("prefs.about.failed"));
    } else if (const auto& r = std::get<UpdateStatus::Received>(s).release; r.update_available) {
        wrapped(12.f, ui::palette().accent_text,
                i18n::tr_screen("prefs.about.available", {std::string(text::trim(r.latest_version))}));
    } else {
        wrapped(12.f, ui::palette().text, i18n::tr_screen("prefs.about.up_to_date", {ORVANTA_VERSION}));
    }
}

}  // namespace prefs
