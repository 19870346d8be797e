#pragma once
// The editor screen: its frame functions and the status line. The frame acts
// on the shown document and its view and reads the rest from EditorInputs;
// what needs the shell (saves and their dialogs, the clipboard, PDF, print,
// AI requests) comes back as the frame's EditorAction, which the App carries
// out. The App's frame of the screen runs, in this order: show, its action,
// dialogs, their answers; so a dialog the action asks for opens in the same
// frame.
//
// [SECTION] The frame
// [SECTION] Pieces of the frame (tested without a window)
// [SECTION] AI parts of the frame

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "editor/ai_panel.h"
#include "editor/commands.h"
#include "settings/settings.h"

namespace editor {

// [SECTION] The frame -----------------------------------------------------------

// The toolkit ids of the screen's two modal dialogs.
inline constexpr const char* kConfirmId = "##confirm-close";
inline constexpr const char* kAiConsentId = "##ai-consent";

// What the frame reads beside the document and its view.
struct EditorInputs {
    bool confirm_close = false;  // the save-changes question is asked
    bool consent_asked = false;  // an AI task waits for the user's consent
    AiProvider ai_provider = AiProvider::OpenAi;  // the service the consent dialog names
    std::string_view ai_base_url;                 // and its address
};

// One frame of the editor screen but its dialogs (UI thread, inside a
// toolkit frame): keyboard, menu bar, header, tool column, tool properties
// or the AI panel, the image view. The one action the frame chose.
EditorAction show(Editor& ed, EditorView& view, const EditorInputs& in);

enum class CloseChoice : std::uint8_t { Save = 0, Discard = 1, Cancel = 2 };
// What the dialogs answered this frame.
struct DialogAnswers {
    std::optional<ConsentChoice> consent;  // the AI consent dialog
    std::optional<CloseChoice> close;      // the save-changes dialog
};
// After the frame's action: the consent dialog while a task waits for it,
// then the save-changes dialog while it is asked.
DialogAnswers dialogs(const EditorInputs& in);
// The save-changes dialog's content; the choice of a pressed button.
std::optional<CloseChoice> confirm_close_dialog();
// Closes the save-changes and consent dialogs once they are no longer asked
// (a save's answer, a replaced document), whatever screen is drawn. Runs at
// the top level of every frame, where the dialogs are drawn.
void close_dialogs_not_asked(const EditorInputs& in);

// [SECTION] Pieces of the frame (tested without a window) -----------------------

// "Saved in ~/Pictures · Saving…": the save state and the notice.
std::string status_line(const Editor& ed, const std::optional<std::filesystem::path>& home);

// Whether the keyboard table runs this frame: not while a modal dialog of
// the screen is open (its buttons would act on a changed document).
bool keyboard_allowed(const EditorInputs& in);

// [SECTION] AI parts of the frame ------------------------------------------------

// The AI panel in the right column when the editor has one; true when it
// was drawn (then the tool properties are not), its reports put into `slot`.
// Closing the panel and stopping its request act on the document at once.
bool ai_column(Editor& ed, EditorAction& slot);
// The AI consent modal while a task waits for it: Escape or a click outside
// it counts as Cancel.
std::optional<ConsentChoice> ai_consent(const EditorInputs& in);

}  // namespace editor
