#pragma once
// The AI side panel's records and the headless pieces around them: the
// redaction reading of an answer, the history of a new request and the
// capture's rename on disk. The panel's drawing lives in
// ai_panel_ui.cpp; the Editor operations that fill the panel in ai_panel.cpp.
//
// [SECTION] Panel records
// [SECTION] Redaction
// [SECTION] Requests and answers
// [SECTION] Files

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/ai.h"
#include "core/result.h"
#include "render/image.h"
#include "ui/long_text.h"

// [SECTION] Panel records ------------------------------------------------------

enum class AiEntryState : std::uint8_t { Running = 0, Answer = 1, Failed = 2, Stopped = 3 };

// One request of the conversation.
struct AiEntry {
    AiEntryState state = AiEntryState::Running;
    std::string text;    // the answer (Answer) or the ready failure text (Failed)
    std::string title;   // the task's label, or the question as sent
    std::string prompt;  // the user message sent; later requests send it again as history
    SharedImage image;   // the picture when asked: tells a changed picture
    std::uint64_t id = 0;
    AiTask task = AiTask::ExtractText;
    // What Copy and Save… take of an answer (ai::tasks::postprocess_answer),
    // worked out once by the panel: the answer never changes.
    std::optional<std::string> copy_text;
    // Where the shown part of `text` lies in the panel, made by the panel
    // when its font or width changes, not in every frame.
    ui::LongTextLayout layout;
};

struct AiPanel {
    std::optional<std::uint64_t> scroll_to;            // scroll once to this entry
    std::optional<std::pair<std::uint64_t, double>> copied;  // entry copied last, check mark until (input clock)
    std::vector<AiEntry> entries;                       // oldest first, never shortened
    std::string question;
    std::optional<std::string> suggested_name;
    bool focus_question = false;
};

// What the panel asked for this frame.
enum class AiPanelReportKind : std::uint8_t { None = 0, Close = 1, Stop = 2, Send = 3, Rename = 4, SaveAnswer = 5 };
struct AiPanelReport {
    AiPanelReportKind kind = AiPanelReportKind::None;
    std::string text;       // Rename: the cleaned name; SaveAnswer: the answer to save
    std::string extension;  // SaveAnswer
};

struct Editor;

enum class ConsentChoice : std::uint8_t { Send = 0, Cancel = 1 };

namespace editor {

// [SECTION] Redaction ------------------------------------------------------------

// One accepted box, corners as fractions of the picture.
struct RedactionBox {
    std::string kind;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A pixel rectangle inside the picture, left < right, top < bottom.
struct PixelBox {
    float left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// The "regions" array of the first "{" of the answer that reads as an object
// holding one; null when no "{" qualifies. The work is
// bounded: a few passes over the text and a cap on the "{" tried, so any
// answer up to the transport's cap costs milliseconds.
nlohmann::json find_redaction_regions(std::string_view answer);
// The valid boxes of a "regions" array, in array order.
std::vector<RedactionBox> parse_redaction_regions(const nlohmann::json& regions);
// Pixel rectangles of the boxes on a W x H picture, two pixels of margin,
// in single precision; empty ones left out.
std::vector<PixelBox> regions_to_pixels(const std::vector<RedactionBox>& boxes, std::uint32_t width,
                                        std::uint32_t height);

// [SECTION] Requests and answers ---------------------------------------------------

// The earlier turns a new request sends: every answered, non-blank, non-Redact
// entry but the last as (User, prompt) and (Assistant, answer).
std::vector<AiTurn> ai_history(const AiPanel& panel);
// The answer file's extension of a task: "txt", "csv" or "md".
std::string_view answer_extension(AiTask task);

// [SECTION] Files -------------------------------------------------------------------

// Renames `from` to `to` without ever replacing a file: when `to` is taken
// (also when it appears meanwhile) the next free "stem (n).ext" is used.
// `same_file` renames to exactly `to` (a change of letter case only). The
// path the file now has, or the system's error text.
Result<std::filesystem::path, std::string> rename_no_replace(const std::filesystem::path& from,
                                                             const std::filesystem::path& to, bool same_file);

// The Rename action on the document: the title of a capture never saved, or
// its file renamed in its folder (never over another file), `last_saved`
// following it. The outcome goes to the editor's notice. True when the saved
// file was renamed (or kept its name): the caller makes its size text again.
bool rename_capture(Editor& ed, std::optional<std::filesystem::path>& last_saved, std::string_view name);

// The new path of a capture renamed to `cleaned` (already cleaned): the name
// made file-safe ("capture" when nothing is left) with the old extension.
std::filesystem::path renamed_path(const std::filesystem::path& old_path, std::string_view cleaned);

}  // namespace editor
