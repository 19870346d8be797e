#pragma once
// Editor: one open document of the viewer/editor screen: the picture, its
// annotations, the editing state and the undo and redo stacks. It holds no
// toolkit object (the shown texture, the zoom and the current tool live in
// the screen's EditorView; the tool, zoom and fit are kept here while the
// document is parked), so every operation here runs and is tested without
// a window. UI thread only; workers get copies (RenderDoc).
//
// [SECTION] Records
// [SECTION] The Editor

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai.h"
#include "editor/ai_panel.h"
#include "core/local_time.h"
#include "render/effects_preview.h"
#include "render/element.h"
#include "render/render.h"

// [SECTION] Records ------------------------------------------------------------

// One entry of either stack: the list of that moment (a copy) and its
// picture (shared: pictures are never changed, so no pixels are copied).
struct UndoState {
    std::vector<Element> elements;
    SharedImage image;
    std::uint64_t list_bytes = 0;  // what the copy of the list holds (editor::list_bytes)
};

enum class Interaction : std::uint8_t { Idle = 0, Drawing = 1, Moving = 2, DraggingHandle = 3, Cropping = 4 };

// Crop rectangle in picture pixels, not yet applied.
struct CropRect {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// Region of the texture last patched by an effect preview.
struct PreviewPatch {
    geom::PixelRect rect;  // the effect element's box as last previewed
    std::size_t index = 0;
    std::uint64_t image_id = 0;  // picture_id of the picture it was made for
};

enum class Turn : std::uint8_t { Left = 0, Right = 1 };

enum class PictureOperation : std::uint8_t { Grayscale = 0, Invert = 1, Border = 2, Shadow = 3 };

inline constexpr std::size_t kUndoLimit = 200;

// Whether a notice says that something did not happen: such a one is drawn
// as a failure.
enum class NoticeKind : std::uint8_t { Info = 0, Failure = 1 };

// The scroll area as shown: its scroll at `scale` in an inner area of
// `visible`, points.
struct ShownScroll {
    geom::Vec2 scroll, visible;
    float scale = 0;
};

// The tool, zoom, fit and scroll a document was left with: the screen's
// view is dropped when the document is parked and takes these back when it
// returns.
struct KeptView {
    Tool tool = Tool::Select;
    float zoom = 1.0f;
    bool fit = true;
    bool fitted = false;  // `zoom` still is the last fitted factor
    geom::Vec2 fitted_avail;  // the view's area that fit was made for
    std::optional<ShownScroll> shown;  // none: never shown
};

// [SECTION] The Editor -------------------------------------------------------------

struct Editor {
    SharedImage image;              // never changed in place, only replaced
    std::vector<Element> elements;  // drawing order
    std::string title;
    std::optional<std::filesystem::path> saved_path;
    std::string size_text;
    ToolStyles styles = editor::default_styles();
    std::vector<UndoState> undo;  // newest last, at most kUndoLimit
    std::vector<UndoState> redo;  // newest last
    std::string job_key;          // preview key of the last job sent to the effects worker
    std::string notice;           // shown after the save state in the status line
    NoticeKind notice_kind = NoticeKind::Info;
    std::optional<AiPanel> ai_panel;
    std::optional<std::uint64_t> ai_request;
    ai::RequestStop ai_stop;  // of the newest request; its worker holds the same
    std::uint64_t last_ai_id = 0;
    std::uint64_t doc_id = 0;  // process-unique, never 0
    LocalDateTime captured_at;
    std::optional<std::size_t> selection;
    std::optional<std::size_t> text_edit;  // the Text or Bubble whose text box is open
    bool text_focus = false;
    std::optional<std::size_t> coalesce_undo;  // element whose nudge or style run has its undo entry
    Interaction interaction = Interaction::Idle;
    std::optional<CropRect> crop;
    std::optional<PreviewPatch> preview_patch;
    std::uint64_t revision = 0;  // picture and texture changes
    bool opaque = true;          // every alpha of `image` is 255
    bool effect_drag = false;
    bool ai_ready = false;
    bool ai_keyring_locked = false;  // ready, but the keyring failed: using AI asks it again
    bool modified = false;
    std::uint64_t edit_count = 0;  // raised with every edit; a save clears `modified` only if unchanged since
    std::uint32_t saves_pending = 0;
    // The capture's own save is not answered yet: until it is, a Save goes
    // over the file it writes.
    bool capture_save_pending = false;
    KeptView kept_view;  // written when parked
    // The distinct pictures and the lists of both stacks stay within this
    // many bytes (the oldest entries go first), since each picture operation
    // keeps a whole picture (200 of them on 4K would hold 6.6 GB) and each
    // entry a copy of every text (200 of a pasted 10 MB text, 2 GB).
    std::uint64_t undo_budget = default_undo_budget();

    // A request still in flight is stopped: nothing would show its answer.
    ~Editor();

    // A new document on `image` (an empty picture when null) with the next
    // document id; nothing to undo, not modified.
    static std::unique_ptr<Editor> make(SharedImage image, std::string title, LocalDateTime captured_at,
                                        std::optional<std::filesystem::path> saved_path);
    // 1 GiB, or a quarter of the RAM when that is smaller.
    static std::uint64_t default_undo_budget();

    void show_notice(std::string text, NoticeKind kind = NoticeKind::Info) {
        notice = std::move(text);
        notice_kind = kind;
    }
    // Sets `modified` and raises `edit_count`; every change that sets
    // `modified` comes through here.
    void mark_edited();
    void push_undo();
    void undo_step();  // back to the newest undo entry; the state it leaves goes on redo
    void redo_step();  // back to the newest redo entry; the state it leaves goes on undo
    // Closes the text box; a Text or Bubble left blank is removed.
    void end_text_edit();
    void delete_selected();
    void duplicate_selected();
    // False (and nothing but the rectangle dropped) when nothing is kept;
    // on true the caller's tool becomes Select.
    bool apply_crop();
    // A quarter turn of the picture with every point on it; Text and Bubble
    // boxes keep their width and height around their turned centres.
    void rotate(Turn turn);
    void bring_to_front();
    void send_to_back();
    void clear_all();
    void apply_picture_operation(PictureOperation op);
    // Appends one element of each kind, placed by proportions of the picture.
    void load_demo();
    render::RenderDoc render_doc(const std::array<std::shared_ptr<const render::OutlineFont>, 4>& fonts) const;
    // A new running entry of the AI panel (made when there is none); the id.
    std::uint64_t start_ai_request(AiTask task);
    // The outcome of a request: stored in its running entry, else dropped.
    void receive_ai_answer(std::uint64_t request_id, bool failed, const std::string& text);
    // The panel (made when there is none) with this question.
    void set_ai_question(std::string text);
    // The request in flight is let go; its running entry becomes Stopped.
    void stop_ai_request();
    // The panel goes, and its request with it: nothing would show the answer,
    // and a request left running would keep every AI entry disabled.
    void close_ai_panel();
    // A Redact answer as blurred masks in one undo step: the result text, or
    // the failure text (then nothing changed).
    struct RedactionOutcome {
        bool ok = false;
        std::string text;
    };
    RedactionOutcome apply_redaction(std::string_view answer);

    bool has_selection() const { return selection && *selection < elements.size(); }
    // Bytes held by the distinct pictures and the lists of both stacks.
    std::uint64_t undo_bytes() const;

private:
    enum class Place : std::uint8_t { Front, Back };
    void move_selected(Place place);
    void restore_from(std::vector<UndoState>& from, std::vector<UndoState>& to);
    void forget_preview();  // interaction Idle, no patch, no job key, revision + 1
    void replace_image(SharedImage next);
    void trim_undo_to_budget();
};

namespace editor {
// Every alpha byte is 255 (an empty picture counts as opaque).
bool is_opaque(const Image& image);
// The bytes a copy of `list` holds: its elements, their texts and points.
std::uint64_t list_bytes(const std::vector<Element>& list);
// "{0} KB" / "{0} MB" of a byte count.
std::string byte_size_text(std::uint64_t bytes);
// The header's Size row, "1024 KB · PNG": the file's byte count's text and
// its extension in upper case when the name has one; "—" for no path or a
// file whose metadata cannot be read.
std::string size_text(const std::optional<std::filesystem::path>& p);
}  // namespace editor
