// The editor document: creation, undo and redo within their budget, and the
// operations every editing path shares.
//
// [SECTION] Creation and bookkeeping
// [SECTION] Undo and redo
// [SECTION] Element operations
// [SECTION] Picture operations
// [SECTION] Demonstration document

#include "editor/editor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <variant>

#include "core/text.h"
#include "i18n/i18n.h"

namespace {
std::atomic<std::uint64_t> g_next_doc_id{1};

// A null picture counts as zero bytes, so the tallies can pass on an entry's picture unchecked.
std::uint64_t picture_bytes(const SharedImage& image) { return image ? image->pixels.size() : 0; }
}  // namespace

// [SECTION] Creation and bookkeeping ---------------------------------------------------

bool editor::is_opaque(const Image& image) {
    const std::uint8_t* p = image.pixels.data();
    // Starting at 3 and stepping by 4 reads just the alpha byte of each four-byte pixel; the first
    // one below 255 settles the answer.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        if (p[i] != 255) return false;
    return true;
}

std::uint64_t editor::list_bytes(const std::vector<Element>& list) {
    // sizeof covers the fixed part of an element; what its text or point vector holds on top is
    // added below, by size and not by capacity.
    std::uint64_t bytes = list.size() * sizeof(Element);
    for (const Element& e : list)
        std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                // The visitor is instantiated for every shape type, so these tests must be if
                // constexpr: a plain if would not compile for shapes without a text or points
                // member.
                if constexpr (std::is_same_v<S, shape::Text> || std::is_same_v<S, shape::Bubble>) bytes += s.text.size();
                if constexpr (std::is_same_v<S, shape::Freehand>) bytes += s.points.size() * sizeof(geom::PointF);
            },
            e.shape);
    return bytes;
}

std::string editor::byte_size_text(std::uint64_t bytes) {
    // Kilobytes round up, so 1 byte shows as 1 and 1048575 bytes as 1024; from 1048576 on the text
    // switches to megabytes with one decimal, starting at 1.0.
    if (bytes < 1048576) return i18n::tr_args("app.size.kb", {std::to_string((bytes + 1023) / 1024)});
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", double(bytes) / 1048576.0);
    return i18n::tr_args("app.size.mb", {buf});
}

std::string editor::size_text(const std::optional<std::filesystem::path>& p) {
    struct stat st{};
    if (!p || ::stat(p->c_str(), &st) != 0) return "\u2014";
    std::string size = byte_size_text(std::uint64_t(st.st_size));
    const std::string name = p->filename().string();
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension, so ".png" gets the size alone. In ".."
    // the last dot sits at index 1 and slips past that test, hence its own.
    if (dot == std::string::npos || dot == 0 || name == "..") return size;
    return size + " \u00b7 " + text::ascii_upper(name.substr(dot + 1));
}

std::unique_ptr<Editor> Editor::make(SharedImage image, std::string title, LocalDateTime captured_at,
                                     std::optional<std::filesystem::path> saved_path) {
    auto e = std::make_unique<Editor>();
    e->doc_id = g_next_doc_id.fetch_add(1);
    // A null picture is replaced by an empty one because the methods here dereference image
    // without a check. The argument is moved from at this point, so the next line reads the
    // member.
    e->image = image ? std::move(image) : share(Image());
    e->opaque = editor::is_opaque(*e->image);
    e->title = std::move(title);
    e->captured_at = captured_at;
    e->saved_path = std::move(saved_path);
    e->size_text = editor::size_text(e->saved_path);  // "—" until the document is saved
    return e;
}

Editor::~Editor() {
    if (ai_request) ai_stop.stop();
}

std::uint64_t Editor::default_undo_budget() {
    constexpr std::uint64_t gib = 1ull << 30;
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 when it cannot tell; the fixed gibibyte then stands in.
    if (pages <= 0 || page <= 0) return gib;
    // With 2 GiB of RAM this gives 512 MiB; from 4 GiB up the 1 GiB cap applies.
    return std::min(gib, std::uint64_t(pages) * std::uint64_t(page) / 4);
}

void Editor::mark_edited() {
    modified = true;
    ++edit_count;
}

// To be called whenever the list or the picture is exchanged: the patch refers to an element by
// index and to one particular picture, and both would be stale afterwards.
void Editor::forget_preview() {
    interaction = Interaction::Idle;
    preview_patch.reset();
    job_key.clear();
    ++revision;
}

// Takes a non-null picture, and reads its alpha before the pointer is moved away. The crop
// rectangle goes because it is measured in the old picture's pixels.
void Editor::replace_image(SharedImage next) {
    opaque = editor::is_opaque(*next);
    image = std::move(next);
    crop.reset();
}

render::RenderDoc Editor::render_doc(const std::array<std::shared_ptr<const render::OutlineFont>, 4>& fonts) const {
    render::RenderDoc doc{image, std::nullopt, fonts};
    // The picture is shared but the elements are cloned, so later edits here do not reach a
    // worker's copy. With no elements the field stays nullopt.
    if (!elements.empty()) doc.elements = editor::clone_elements(elements);
    return doc;
}

// [SECTION] Undo and redo -----------------------------------------------------------------

std::uint64_t Editor::undo_bytes() const {
    // At most 400 entries: a sorted list of identities beats a hash set here.
    std::vector<const Image*> seen;
    seen.reserve(undo.size() + redo.size());
    std::uint64_t bytes = 0;
    for (const auto* stack : {&undo, &redo})
        for (const UndoState& s : *stack) {
            seen.push_back(s.image.get());
            bytes += s.list_bytes;
        }
    // Sorting by address puts entries that share a picture side by side, so the loop adds its
    // pixels once: entries holding A, B, A cost A + B plus their three lists.
    std::sort(seen.begin(), seen.end());
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (seen[i] && (i == 0 || seen[i] != seen[i - 1])) bytes += seen[i]->pixels.size();
    return bytes;
}

// Drops the oldest entries (the bottom of the undo stack, then the far end of
// the redo stack) while pictures and lists exceed the budget. The newest undo
// entry stays even alone over the budget, so the last change can always be
// undone.
void Editor::trim_undo_to_budget() {
    // Cheap first test: pictures shared by every entry (element edits) count once.
    std::uint64_t upper = 0, lists = 0;
    const Image* first = nullptr;
    bool one_picture = true;
    for (const auto* stack : {&undo, &redo})
        for (const UndoState& s : *stack) {
            if (!first) first = s.image.get();
            else if (s.image.get() != first) one_picture = false;
            upper += picture_bytes(s.image);
            lists += s.list_bytes;
        }
    // With a single picture this sum is exact; with several it can only be too high, so a sum
    // within the budget needs no closer count. Pictures A, A, B of 100 bytes sum to 300: over a
    // budget of 250 here, yet undo_bytes finds 200 and nothing is dropped.
    if ((one_picture ? (first ? first->pixels.size() : 0) : upper) + lists <= undo_budget) return;
    std::uint64_t bytes = undo_bytes();
    while (bytes > undo_budget && undo.size() + redo.size() > 1) {
        // The undo stack gives up entries until one is left, then the redo stack does.
        std::vector<UndoState>& from = undo.size() > 1 || redo.empty() ? undo : redo;
        from.erase(from.begin());
        // Counted afresh after each removal, since dropping an entry frees its picture's bytes
        // only when no other entry shares that picture.
        bytes = undo_bytes();
    }
}

// Must run before the change it covers, as it saves the list and picture as they are now. Callers
// close the text box first where a blank element should not end up in the saved list.
void Editor::push_undo() {
    undo.push_back(UndoState{editor::clone_elements(elements), image, editor::list_bytes(elements)});
    if (undo.size() > kUndoLimit) undo.erase(undo.begin());
    // A new edit leaves the undone states behind. They are cleared before the trim so that their
    // bytes do not push out undo entries.
    redo.clear();
    trim_undo_to_budget();
    mark_edited();
    coalesce_undo.reset();
}

void Editor::restore_from(std::vector<UndoState>& from, std::vector<UndoState>& to) {
    // Runs even when there is nothing to restore. A blank text element is thereby removed before
    // the live list moves to the other stack.
    end_text_edit();
    if (from.empty()) return;
    UndoState entry = std::move(from.back());
    from.pop_back();
    // Measured before the next line moves the list away; afterwards it would count an emptied
    // vector.
    const std::uint64_t held = editor::list_bytes(elements);
    to.push_back(UndoState{std::move(elements), std::move(image), held});
    elements = std::move(entry.elements);
    image = std::move(entry.image);
    forget_preview();
    // The restored picture does not pass through replace_image, so its opacity has to be worked
    // out here.
    opaque = editor::is_opaque(*image);
    // The index belonged to the list just replaced.
    selection.reset();
    coalesce_undo.reset();
    // The state put on the other stack may bring in a picture that neither stack held before, so
    // the budget is checked on this path too.
    trim_undo_to_budget();
    // Stepping through history counts as an edit, so the document is marked modified even if it
    // lands on the state last saved.
    mark_edited();
}

void Editor::undo_step() { restore_from(undo, redo); }
void Editor::redo_step() { restore_from(redo, undo); }

void Editor::end_text_edit() {
    const auto index = text_edit;
    text_edit.reset();
    text_focus = false;  // a box ended before its first pass held the keys for good
    // The index is checked against the list because it may outlive the element it named.
    if (!index || *index >= elements.size()) return;
    const Shape& s = elements[*index].shape;
    const std::string* typed = nullptr;
    if (auto* t = std::get_if<shape::Text>(&s)) typed = &t->text;
    if (auto* b = std::get_if<shape::Bubble>(&s)) typed = &b->text;
    // Text of nothing but whitespace counts as blank; typed stays null for shapes that carry no
    // text.
    if (!typed || !text::trim(*typed).empty()) return;
    // This removal records no undo entry of its own. Later elements move down by one, so the
    // selection is dropped as well.
    elements.erase(elements.begin() + std::ptrdiff_t(*index));
    selection.reset();
}

// [SECTION] Element operations ---------------------------------------------------------

// The box follows a deleted, reordered or cleared element otherwise: the
// text box would name another element, or one past the list.
void Editor::delete_selected() {
    end_text_edit();
    interaction = Interaction::Idle;
    // Read only after end_text_edit, which may already have removed a blank selected element and
    // cleared the selection; in that case nothing more is deleted and no undo entry is made.
    const auto index = selection;
    selection.reset();
    if (!index || *index >= elements.size()) return;
    push_undo();
    elements.erase(elements.begin() + std::ptrdiff_t(*index));
    forget_preview();
}

void Editor::duplicate_selected() {
    if (!has_selection()) return;
    push_undo();
    Element copy = elements[*selection];
    translate(copy, 10, 10);
    elements.push_back(std::move(copy));
    // The copy becomes the selection, so repeated calls step onward: offsets of 10, 20 and 30
    // pixels from the first element. Appending leaves the indices of the other elements as they
    // were.
    selection = elements.size() - 1;
}

// The undo entry is recorded even when the element already is in place.
void Editor::move_selected(Place place) {
    end_text_edit();
    interaction = Interaction::Idle;
    if (!has_selection()) return;
    push_undo();
    Element e = std::move(elements[*selection]);
    elements.erase(elements.begin() + std::ptrdiff_t(*selection));
    // The list is in drawing order, so its end is the front. The iterator is taken after the
    // erase, which would have invalidated an earlier one. With A, B, C and B selected, Front gives
    // A, C, B and selection 2; Back gives B, A, C and selection 0.
    const auto at = place == Place::Front ? elements.end() : elements.begin();
    selection = std::size_t(elements.insert(at, std::move(e)) - elements.begin());
}

void Editor::bring_to_front() { move_selected(Place::Front); }
void Editor::send_to_back() { move_selected(Place::Back); }

void Editor::clear_all() {
    end_text_edit();
    push_undo();
    elements.clear();
    forget_preview();
    selection.reset();
}

// [SECTION] Picture operations -----------------------------------------------------------

bool Editor::apply_crop() {
    // Taken out and cleared first, so the rectangle is gone whether or not the crop succeeds.
    const auto rect = crop;
    crop.reset();
    if (!rect) return false;
    const Image& pic = *image;
    const float W = float(pic.width), H = float(pic.height);
    const float x0 = std::max(rect->min_x, 0.0f), y0 = std::max(rect->min_y, 0.0f);
    const float x1 = std::min(rect->max_x, W), y1 = std::min(rect->max_y, H);
    // The v > 0 test sends negative values and NaN to 0, since converting them to an unsigned
    // integer is undefined. An inverted rectangle, or one wholly outside the picture, thus comes
    // out with size 0.
    const auto round_size = [](float v) { return v > 0 ? std::uint32_t(std::round(v)) : 0u; };
    const std::uint32_t w = round_size(x1 - x0), h = round_size(y1 - y0);
    const std::uint32_t X = round_size(x0), Y = round_size(y0);
    const std::uint32_t kx = std::min(X, pic.width), ky = std::min(Y, pic.height);
    // Start and size are rounded separately and can overshoot by a pixel: 10.5 to 100 on a width
    // of 100 gives start 11 and size 90, cut here to 89.
    const std::uint32_t kw = std::min(pic.width - kx, w), kh = std::min(pic.height - ky, h);
    // A rectangle that keeps nothing (also one rounding past the edge, as
    // from 99.5 on a 100-pixel picture) leaves the document as it is.
    if (kw == 0 || kh == 0) return false;
    Image out(kw, kh);
    for (std::uint32_t y = 0; y < kh; ++y)
        std::copy_n(pic.row(ky + y) + std::size_t(kx) * 4, std::size_t(kw) * 4, out.row(y));
    // Nothing but the crop rectangle has changed up to here, so the early returns above need no
    // undoing.
    end_text_edit();
    forget_preview();
    push_undo();
    // Shifted by the rounded start, not by x0 and y0, so the elements stay on the same pixels.
    // This follows push_undo so that the saved list keeps the old positions.
    for (Element& e : elements) translate(e, -float(X), -float(Y));
    replace_image(share(std::move(out)));
    return true;
}

void Editor::rotate(Turn turn) {
    const Image& pic = *image;
    const std::uint32_t W = pic.width, H = pic.height;
    // Width and height trade places, so one destination row is H pixels long and a step of H moves
    // one row.
    Image out(H, W);
    const auto* src = reinterpret_cast<const std::uint32_t*>(pic.pixels.data());
    auto* dst = reinterpret_cast<std::uint32_t*>(out.pixels.data());
    // Tiles of 32 x 32 pixels keep both sides in cache: each source row of a
    // tile is read once and written down one destination column.
    constexpr std::uint32_t kTile = 32;
    for (std::uint32_t y0 = 0; y0 < H; y0 += kTile) {
        const std::uint32_t y1 = std::min(H, y0 + kTile);
        for (std::uint32_t x0 = 0; x0 < W; x0 += kTile) {
            const std::uint32_t x1 = std::min(W, x0 + kTile);
            for (std::uint32_t y = y0; y < y1; ++y) {
                const std::uint32_t* s = src + std::size_t(y) * W;
                if (turn == Turn::Left) {  // (x, y) → (y, W − 1 − x)
                    // In a picture 3 wide and 2 high, pixel (0, 0) lands at index (3 - 1 - 0) * 2
                    // + 0 = 4, the start of the last of three rows; each further x goes one row
                    // up.
                    std::size_t i = std::size_t(W - 1 - x0) * H + y;  // wraps harmlessly after the last pixel
                    for (std::uint32_t x = x0; x < x1; ++x, i -= H) dst[i] = s[x];
                } else {  // (x, y) → (H − 1 − y, x)
                    // In the same 3 by 2 picture, pixel (0, 0) lands at index 0 * 2 + (2 - 1 - 0)
                    // = 1, the end of the top row; each further x goes one row down.
                    std::size_t i = std::size_t(x0) * H + (H - 1 - y);
                    for (std::uint32_t x = x0; x < x1; ++x, i += H) dst[i] = s[x];
                }
            }
        }
    }
    end_text_edit();
    forget_preview();
    push_undo();
    const float fw = float(W), fh = float(H);
    // Points are positions on the picture's plane, not pixel indices, so there is no minus 1 as in
    // the copy above: on a width of 3, x = 0 turns left to y = 3, the bottom edge.
    const auto turn_point = [&](geom::PointF& p) {
        const geom::PointF q = p;
        p = turn == Turn::Left ? geom::PointF{q.y, fw - q.x} : geom::PointF{fh - q.y, q.x};
    };
    for (Element& e : elements) {
        if (std::holds_alternative<shape::Text>(e.shape) || std::holds_alternative<shape::Bubble>(e.shape)) {
            // Its text stays level, so the box keeps its width and height
            // around its turned centre: swapped, it would wrap the text anew.
            const geom::PointF c{(e.a.x + e.b.x) * 0.5f, (e.a.y + e.b.y) * 0.5f};
            geom::PointF d = c;
            turn_point(d);
            // On a picture 100 wide, a box from (10, 20) to (30, 30) has its centre at (20, 25),
            // which turns left to (25, 80); the box becomes (15, 75) to (35, 85), still 20 by 10.
            e.a = {d.x + (e.a.x - c.x), d.y + (e.a.y - c.y)};
            e.b = {d.x + (e.b.x - c.x), d.y + (e.b.y - c.y)};
        } else {
            // Both ends turn separately and keep their roles, so a need not stay the upper left
            // one: the same box turned left as a plain shape runs from (20, 90) to (30, 70).
            turn_point(e.a);
            turn_point(e.b);
        }
        // The tail is a spot on the picture, so it turns fully although its bubble's box stays
        // level.
        if (auto* b = std::get_if<shape::Bubble>(&e.shape)) turn_point(b->tail);
        if (auto* f = std::get_if<shape::Freehand>(&e.shape))
            for (geom::PointF& p : f->points) turn_point(p);
    }
    replace_image(share(std::move(out)));
}

void Editor::apply_picture_operation(PictureOperation op) {
    SharedImage next;
    float offset = 0;
    switch (op) {
        case PictureOperation::Grayscale: next = render::grayscale(*image); break;
        case PictureOperation::Invert: next = render::invert(*image); break;
        case PictureOperation::Border:
            next = render::add_border(*image);
            // Shifts the elements along with the picture's content; it has to match the margin
            // add_border puts at the left and top.
            offset = 2;
            break;
        case PictureOperation::Shadow: {
            // The shift comes back with the picture, so no margin is repeated here.
            auto [picture, off] = render::drop_shadow(*image);
            next = std::move(picture);
            offset = float(off);
            break;
        }
    }
    end_text_edit();
    forget_preview();
    push_undo();
    // Grayscale and invert leave the offset at 0, and their elements stay put.
    if (offset != 0)
        for (Element& e : elements) translate(e, offset, offset);
    replace_image(std::move(next));
}

// [SECTION] Demonstration document -------------------------------------------------------

void Editor::load_demo() {
    const float W = float(image->width), H = float(image->height);
    // Appends straight to the list, without an undo entry or marking the document edited. The
    // shape's type picks the variant alternative, and the style is the one set for the given tool.
    const auto add = [&](Tool tool, geom::PointF a, geom::PointF b, auto shape) {
        Element e;
        e.shape.template emplace<decltype(shape)>(std::move(shape));
        e.a = a;
        e.b = b;
        e.style = style_of(styles, tool);
        elements.push_back(std::move(e));
    };
    // Corners are fractions of the picture: at 1000 by 500 this box runs from (550, 50) to (950,
    // 175).
    add(Tool::Obfuscate, {0.55f * W, 0.10f * H}, {0.95f * W, 0.35f * H}, shape::Obfuscate{});
    add(Tool::Highlight, {0.05f * W, 0.75f * H}, {0.50f * W, 0.90f * H}, shape::Highlight{});
    add(Tool::Rect, {0.05f * W, 0.08f * H}, {0.45f * W, 0.40f * H}, shape::Rect{});
    add(Tool::Ellipse, {0.60f * W, 0.45f * H}, {0.90f * W, 0.70f * H}, shape::Ellipse{});
    add(Tool::Arrow, {0.50f * W, 0.60f * H}, {0.30f * W, 0.45f * H}, shape::Arrow{});
    add(Tool::Text, {0.10f * W, 0.45f * H}, {0.30f * W, 0.60f * H}, shape::Text{editor::tool_label(Tool::Text)});
    // The last point is the tail, at 0.55 of the width and so left of the box, which starts at
    // 0.62.
    add(Tool::Bubble, {0.62f * W, 0.75f * H}, {0.95f * W, 0.95f * H},
        shape::Bubble{editor::tool_label(Tool::Bubble), {0.55f * W, 0.95f * H}});
    // Only the position scales here; the box is 30 by 30 pixels on a picture of any size.
    add(Tool::Counter, {0.47f * W, 0.05f * H}, {0.47f * W + 30, 0.05f * H + 30}, shape::Counter{});
}
