#pragma once
// The editor screen: its frame function, the status line, the actions of
// the frame and the PDF export. The frame acts on the shown Editor and a few
// fields of the App directly; long work leaves as jobs and detached threads
// that report through the shell's event queue.
//
// [SECTION] The frame
// [SECTION] Pieces of the frame (tested without a window)
// [SECTION] AI steps of the frame

#include <filesystem>
#include <optional>
#include <string>

#include "editor/commands.h"

class App;

namespace editor {

// [SECTION] The frame -----------------------------------------------------------

// The toolkit ids of the screen's two modal dialogs.
inline constexpr const char* kConfirmId = "##confirm-close";
inline constexpr const char* kAiConsentId = "##ai-consent";

// One frame of the editor screen (UI thread, inside a toolkit frame). Does
// nothing after the AI readiness step when the editor is not shown.
void show(App& app);

enum class CloseChoice : std::uint8_t { Save = 0, Discard = 1, Cancel = 2 };
// The save-changes dialog's content; the choice of a pressed button.
std::optional<CloseChoice> confirm_close_dialog();
// Closes the save-changes and consent dialogs once the App no longer asks
// them (a save's answer, a replaced document), whatever screen is drawn.
// Runs at the top level of every frame, where the dialogs are drawn.
void close_dialogs_not_asked(const App& app);

// [SECTION] Pieces of the frame (tested without a window) -----------------------

// "Saved in ~/Pictures · Saving…": the save state and the notice.
std::string status_line(const Editor& ed, const std::optional<std::filesystem::path>& home);

// `path` when its file name already ends with "." and `extension` (any ASCII
// case; a name whose only dot is its first character has none), else the
// path with "." and the extension appended; an appended name that exists
// becomes unique (" (2)"), since no chooser confirmed overwriting it.
std::filesystem::path ensure_extension(std::filesystem::path path, const std::string& extension);

// Whether the keyboard table runs this frame: not while a modal dialog of
// the screen is open (its buttons would act on a changed document).
bool keyboard_allowed(const App& app);

// A button of the save-changes dialog: Save sends the save without asking
// and, only when a job went out, closes once that save succeeds; Don't save
// releases the editor; every button ends the dialog. Cancel, and a Save
// that sent nothing, also drop a quit waiting for the answer.
void close_choice(App& app, CloseChoice choice);

// Carries out the frame's action (the dispatcher of the screen).
void carry_out(App& app, const EditorAction& action);

// The PDF export: default name, the save dialog, then a detached thread
// writing the file. A cancelled dialog does nothing.
void export_pdf(App& app);

// [SECTION] AI parts of the frame ------------------------------------------------

// First in the frame: refreshes the document's AI readiness.
void ai_readiness(App& app);
// The AI panel in the right column when the editor has one; true when it
// was drawn (then the tool properties are not), its reports put into `slot`.
bool ai_column(App& app, EditorAction& slot);
// Carries out Ai, SaveAnswer and Rename.
void carry_out_ai(App& app, const EditorAction& action);
// After the actions: the AI consent dialog while a task waits for it.
void ai_consent(App& app);

}  // namespace editor
