// The editor document: undo and redo with their cap and picture budget, the
// element and picture operations on every kind of shape, the demonstration
// document, the Size row's text.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "editor/editor.h"
#include "i18n/i18n.h"
#include "render/fixtures.h"

namespace {

using render_test::make;

std::unique_ptr<Editor> doc(std::uint32_t w = 100, std::uint32_t h = 50) {
    return Editor::make(share(render_test::pattern(w, h)), "doc", LocalDateTime::now(), std::nullopt);
}

// One element of each kind whose points all differ.
std::vector<Element> every_shape() {
    // The order is relied on below: the freehand line is at index 1 and the bubble at index 2. The
    // coordinates are whole numbers, halves or quarters, which floats hold exactly, so moved
    // points can be compared for equality.
    return {make(shape::Rect{}, {1, 2}, {11, 12}),
            make(shape::Freehand{{{3, 4}, {5, 6}, {7, 8}}}, {3, 4}, {7, 8}),
            make(shape::Bubble{"b", {9, 40}}, {20, 21}, {30, 31}),
            make(shape::Arrow{}, {50, 5}, {60.5f, 25.25f})};
}

bool is_text_box(const Element& e) {
    return std::holds_alternative<shape::Text>(e.shape) || std::holds_alternative<shape::Bubble>(e.shape);
}
// The mean of the two corners, which holds whichever corner comes first.
geom::PointF centre(const Element& e) { return {(e.a.x + e.b.x) * 0.5f, (e.a.y + e.b.y) * 0.5f}; }

// Every point of a list, in order; of a Text or Bubble box its centre, as
// the box itself keeps its size whichever way the picture turns.
std::vector<geom::PointF> points_of(const std::vector<Element>& list) {
    // The order depends only on the list and the kinds of shape, so the lists taken before and
    // after an operation can be compared index by index.
    std::vector<geom::PointF> out;
    for (const Element& e : list) {
        if (is_text_box(e)) {
            out.push_back(centre(e));
        } else {
            out.push_back(e.a);
            out.push_back(e.b);
        }
        if (auto* b = std::get_if<shape::Bubble>(&e.shape)) out.push_back(b->tail);
        // A freehand line adds its corners and then its own points, so an operation that moved the
        // box but forgot the stroke would show up.
        if (auto* f = std::get_if<shape::Freehand>(&e.shape)) out.insert(out.end(), f->points.begin(), f->points.end());
    }
    return out;
}

TEST(Undo, TwoHundredAndOneChangesKeepTheLastTwoHundred) {
    auto ed = doc();
    for (int i = 0; i < 201; ++i) {
        // The entry is recorded before the change, so entry i holds a list of i elements. The
        // 201st entry pushes out the one with the empty list, and 200 undo steps therefore end at
        // one element, not at none.
        ed->push_undo();
        ed->elements.push_back(make(shape::Rect{}, {float(i), 0}, {1, 1}));
    }
    EXPECT_EQ(ed->undo.size(), kUndoLimit);
    for (int i = 0; i < 200; ++i) ed->undo_step();
    ASSERT_EQ(ed->elements.size(), 1u) << "back to the state after the first change";
    // Kept to show that undo on an empty stack does not even count as an edit; the redo stack
    // stays at 200 as well.
    const std::uint64_t edits = ed->edit_count;
    ed->undo_step();
    EXPECT_EQ(ed->elements.size(), 1u);
    EXPECT_EQ(ed->edit_count, edits) << "an empty stack changes nothing";
    EXPECT_EQ(ed->redo.size(), 200u);
}

TEST(Undo, SequencesOfUndoRedoAndNewChanges) {
    auto ed = doc();
    ed->push_undo();
    ed->elements.push_back(make(shape::Rect{}, {}, {}));
    ed->selection = 0;
    ed->crop = CropRect{1, 1, 5, 5};
    // Cleared by hand, as if the document had just been saved, so that the flag seen afterwards
    // can only come from the undo.
    ed->modified = false;
    ed->undo_step();
    EXPECT_TRUE(ed->elements.empty());
    EXPECT_TRUE(ed->modified) << "undo marks modified even back at the saved state";
    EXPECT_FALSE(ed->selection);
    EXPECT_TRUE(ed->crop) << "undo leaves the crop rectangle";
    ed->redo_step();
    EXPECT_EQ(ed->elements.size(), 1u);
    ed->undo_step();
    // The undo above left one entry to redo. Recording a new change drops it, so the following
    // redo finds nothing and the list stays empty.
    ed->push_undo();  // a new change empties the redo stack
    EXPECT_TRUE(ed->redo.empty());
    ed->redo_step();
    EXPECT_TRUE(ed->elements.empty());
}

TEST(Undo, EmptyStackWithABlankTextOpenRemovesOnlyThatText) {
    auto ed = doc();
    // A space, a tab and a no-break space: text made of these still counts as blank. The rectangle
    // beside it must survive.
    ed->elements = {make(shape::Rect{}, {}, {}), make(shape::Text{" \t\u00a0"}, {}, {})};
    ed->text_edit = 1;
    ed->selection = 1;
    // Dropping a blank text is no change to the document, so the revision and the modified flag
    // must stay as they were, although an element goes.
    const std::uint64_t revision = ed->revision;
    ed->undo_step();
    EXPECT_EQ(ed->elements.size(), 1u);
    EXPECT_FALSE(ed->text_edit);
    EXPECT_FALSE(ed->selection);
    EXPECT_EQ(ed->revision, revision);
    EXPECT_FALSE(ed->modified);
}

TEST(Undo, PicturesOfBothStacksStayWithinTheBudget) {
    auto ed = doc(64, 64);  // 16 KiB a picture
    const std::uint64_t picture = 64 * 64 * 4;
    // Five pictures of 64 x 64 x 4 = 16,384 bytes, so 81,920 bytes. Twenty inversions each leave
    // an older picture behind, and the stack must settle at five entries.
    ed->undo_budget = 5 * picture;
    for (int i = 0; i < 20; ++i) {
        ed->apply_picture_operation(PictureOperation::Invert);
        EXPECT_LE(ed->undo_bytes(), ed->undo_budget);
    }
    EXPECT_EQ(ed->undo.size(), 5u) << "the oldest entries went";
    // Undo moves entries to the redo stack, and the sum is checked again because the budget covers
    // the two stacks together.
    for (int i = 0; i < 3; ++i) ed->undo_step();
    EXPECT_LE(ed->undo_bytes(), ed->undo_budget);
    // Element edits share one picture: they cost no picture each.
    auto small = doc(64, 64);
    // Room for one picture, yet 50 entries fit, because they refer to the same one. Counting it
    // once per entry would throw out nearly all of them.
    small->undo_budget = picture;
    for (int i = 0; i < 50; ++i) small->push_undo();
    EXPECT_EQ(small->undo.size(), 50u);
    // Pictures each above the budget: the last change can still be undone.
    auto big = doc(64, 64);
    // Ten bytes cannot hold even one picture, but the newest entry is kept regardless. The second
    // operation pushes out the original picture, so the single undo leads back to the grey one.
    big->undo_budget = 10;
    big->apply_picture_operation(PictureOperation::Grayscale);
    const SharedImage grey = big->image;
    big->apply_picture_operation(PictureOperation::Invert);
    ASSERT_EQ(big->undo.size(), 1u);
    big->undo_step();
    EXPECT_EQ(big->image, grey);
}

// Every entry keeps a copy of the list, texts and all: a long text moved
// again and again stays within the budget with the pictures, the newest
// entries kept, and undo still brings back each step.
TEST(Undo, CopiesOfLongTextsStayWithinTheBudget) {
    auto ed = doc(64, 64);
    const std::uint64_t picture = 64 * 64 * 4;
    ed->elements.push_back(make(shape::Text{std::string(1'000'000, 't')}, {0, 0}, {160, 40}));
    // A copy of the list takes about 1,000,000 bytes for its text. Nineteen copies and the 16,384
    // byte picture come to 19,016,384 and fit, while twenty come to 20,016,384 and do not.
    ed->undo_budget = 20'000'000;
    for (int i = 0; i < 200; ++i) {
        // Recorded before the move, so the newest entry holds x = 199 while the document stands at
        // 200. Three undo steps give 199, 198 and 197.
        ed->push_undo();
        translate(ed->elements[0], 1, 0);
    }
    EXPECT_LE(ed->undo_bytes(), ed->undo_budget);
    EXPECT_GE(ed->undo_bytes(), 19u * 1'000'000 + picture) << "the texts are not counted";
    ASSERT_GE(ed->undo.size(), 18u);
    EXPECT_LE(ed->undo.size(), 20u);
    for (int i = 0; i < 3; ++i) ed->undo_step();
    EXPECT_EQ(ed->elements[0].a.x, 197.0f);
    EXPECT_LE(ed->undo_bytes(), ed->undo_budget);
    // One list over the budget: the last change can still be undone.
    ed->undo_budget = 10;
    // Recording trims to the new budget at once: the older entries go and the one just made stays,
    // although it is far larger than ten bytes.
    ed->push_undo();
    translate(ed->elements[0], 1, 0);
    ASSERT_EQ(ed->undo.size(), 1u);
    ed->undo_step();
    EXPECT_EQ(ed->elements[0].a.x, 197.0f);
}

TEST(Undo, RandomOperationsUndoneGiveBackTheFirstStateAndRedoneTheLast) {
    // A fixed seed makes the sequence the same on each run, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        auto ed = doc(23, 17);
        ed->elements = every_shape();
        const SharedImage first_image = ed->image;
        // The list is compared through its canonical text, which covers points, texts and styles
        // in one string.
        const std::string first_list = change_key(ed->elements);
        const int steps = 1 + int(rng() % 40);
        for (int i = 0; i < steps; ++i) {
            // Duplicating, deleting and reordering need a selection, so a valid one is drawn
            // before each step. Once the list is empty none is drawn, and those operations must
            // cope with that too.
            if (!ed->elements.empty()) ed->selection = rng() % ed->elements.size();
            switch (rng() % 9) {
                case 0: ed->rotate(Turn::Left); break;
                case 1: ed->rotate(Turn::Right); break;
                case 2: ed->apply_picture_operation(PictureOperation(rng() % 4)); break;
                case 3: ed->duplicate_selected(); break;
                case 4: ed->bring_to_front(); break;
                case 5: ed->send_to_back(); break;
                // The result is ignored on purpose: earlier crops may have made the picture so
                // small that nothing is kept, and such a crop records no entry.
                case 6: ed->crop = CropRect{1, 1, 15, 12}; (void)ed->apply_crop(); break;
                case 7: ed->push_undo(); ed->elements.push_back(make(shape::Counter{}, {1, 1}, {2, 2})); break;
                case 8: ed->delete_selected(); break;
            }
        }
        const std::string last_list = change_key(ed->elements);
        const SharedImage last_image = ed->image;
        // The number of entries is read from the stack, not taken from `steps`, because a step
        // that does nothing records nothing. At most 40 steps stay well below the cap of 200, so
        // the first state is still there.
        const std::size_t n = ed->undo.size();
        for (std::size_t i = 0; i < n; ++i) ed->undo_step();
        EXPECT_EQ(ed->image, first_image) << "round " << round;
        EXPECT_EQ(change_key(ed->elements), first_list) << "round " << round;
        for (std::size_t i = 0; i < n; ++i) ed->redo_step();
        EXPECT_EQ(ed->image, last_image) << "round " << round;
        EXPECT_EQ(change_key(ed->elements), last_list) << "round " << round;
    }
}

// Each operation moves every point of every kind of shape the same way.
TEST(Operations, MoveEveryPointOfEveryShape) {
    struct Case {
        const char* name;
        std::function<void(Editor&)> run;
        std::function<geom::PointF(geom::PointF)> expected;  // on a 100 x 50 picture
        std::uint32_t width, height;
    };
    // The crop runs past the picture on the left and at the bottom. It is cut to x from 0 to 60
    // and y from 10 to 50, which leaves 60 by 40 and moves points up by 10 but not sideways. The
    // shadow moves points by 5 while the picture grows by 14 each way, so its margins are unequal.
    const Case cases[] = {
        {"border", [](Editor& e) { e.apply_picture_operation(PictureOperation::Border); },
         [](geom::PointF p) { return geom::PointF{p.x + 2, p.y + 2}; }, 104, 54},
        {"shadow", [](Editor& e) { e.apply_picture_operation(PictureOperation::Shadow); },
         [](geom::PointF p) { return geom::PointF{p.x + 5, p.y + 5}; }, 114, 64},
        {"grayscale", [](Editor& e) { e.apply_picture_operation(PictureOperation::Grayscale); },
         [](geom::PointF p) { return p; }, 100, 50},
        {"rotate left", [](Editor& e) { e.rotate(Turn::Left); }, [](geom::PointF p) { return geom::PointF{p.y, 100 - p.x}; }, 50,
         100},
        {"rotate right", [](Editor& e) { e.rotate(Turn::Right); }, [](geom::PointF p) { return geom::PointF{50 - p.y, p.x}; }, 50,
         100},
        {"crop", [](Editor& e) { e.crop = CropRect{-20, 10, 60.4f, 80}; ASSERT_TRUE(e.apply_crop()); },
         [](geom::PointF p) { return geom::PointF{p.x, p.y - 10}; }, 60, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ed = doc();
        ed->elements = every_shape();
        // Taken with the old points before the operation, so that one undo can be shown to bring
        // back the picture and the elements together.
        const SharedImage before = ed->image;
        const auto old_points = points_of(ed->elements);
        c.run(*ed);
        EXPECT_EQ(ed->image->width, c.width);
        EXPECT_EQ(ed->image->height, c.height);
        const auto now = points_of(ed->elements);
        // Must hold before the loop, which reads both lists by the same index.
        ASSERT_EQ(now.size(), old_points.size());
        for (std::size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i], c.expected(old_points[i])) << "point " << i;
        const Element& bubble = ed->elements[2];
        // The bubble's box runs from 20 to 30 and from 21 to 31. Both sides are 10 long, so this
        // catches a stretched box, not a swap of the sides.
        EXPECT_EQ(bubble.b.x - bubble.a.x, 10.f) << "text boxes keep their size";
        EXPECT_EQ(bubble.b.y - bubble.a.y, 10.f);
        ed->undo_step();
        EXPECT_EQ(ed->image, before);
        EXPECT_EQ(points_of(ed->elements), old_points);
    }
}

TEST(Operations, RotationMovesPixelsAndPointsTheSameWay) {
    auto ed = doc(3, 2);
    const Image before = *ed->image;
    ed->rotate(Turn::Left);  // (x, y) → (y, W − 1 − x)
    // With a width of 3, pixel (2, 1) lands on (1, 0). The four bytes are compared as one, so a
    // channel out of place fails too.
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 3; ++x)
            EXPECT_EQ(0, std::memcmp(before.row(y) + x * 4, ed->image->row(2 - x) + y * 4, 4)) << x << "," << y;
    ed->rotate(Turn::Right);
    EXPECT_EQ(ed->image->pixels, before.pixels);
    auto pt = doc();
    pt->elements = {make(shape::Rect{}, {10, 20}, {10, 20})};
    pt->rotate(Turn::Left);
    // Points turn with W − x, pixels with W − 1 − x: x = 10 gives y = 90, while pixel 10, which
    // spans 10 to 11, becomes pixel 89, spanning 89 to 90. The two agree because a point names an
    // edge between pixels and a pixel the cell after it.
    EXPECT_EQ(pt->elements[0].a, (geom::PointF{20, 90}));
}

// The number of lines of text drawn inside `box` (inset past its outline):
// runs of rows holding ink on a white picture.
int drawn_lines(const Image& picture, const Element& box) {
    // The smaller corner is looked up because a box may be stored with its corners either way
    // round. Five pixels are left out on each side so that the outline is not taken for text.
    const int x0 = int(std::min(box.a.x, box.b.x)) + 5, x1 = int(std::max(box.a.x, box.b.x)) - 5;
    const int y0 = int(std::min(box.a.y, box.b.y)) + 5, y1 = int(std::max(box.a.y, box.b.y)) - 5;
    int lines = 0;
    bool in_line = false;
    for (int y = y0; y < y1; ++y) {
        bool ink = false;
        // Looks at the green byte, which is high on white and low in the bubble's blue text; the
        // blue byte would not tell the two apart. The scan of a row stops at the first ink.
        for (int x = x0; x < x1 && !ink; ++x) ink = picture.row(std::uint32_t(y))[x * 4 + 1] < 200;
        // Counts the step from a blank row to an inked one: rows blank, ink, ink, blank, ink make
        // two lines.
        if (ink && !in_line) ++lines;
        in_line = ink;
    }
    return lines;
}

// Text stays level on a turned picture: each text box keeps its width and
// height around the point the turn takes its centre to, so it wraps as
// before; a bubble's tail turns with the picture, and undo gives back all.
TEST(Operations, TurnedTextBoxesKeepTheirSizeAndLines) {
    struct Case {
        const char* name;
        std::vector<Turn> turns;
        geom::PointF (*where)(geom::PointF);  // on a 320 x 300 picture
    };
    const Case cases[] = {
        {"90 degrees", {Turn::Right}, [](geom::PointF p) { return geom::PointF{300 - p.y, p.x}; }},
        {"270 degrees", {Turn::Left}, [](geom::PointF p) { return geom::PointF{p.y, 320 - p.x}; }},
        {"180 degrees", {Turn::Right, Turn::Right}, [](geom::PointF p) { return geom::PointF{320 - p.x, 300 - p.y}; }},
    };
    Style plain;
    plain.font_pt = 16;
    const Style bubble = style_of(editor::default_styles(), Tool::Bubble);  // 20 pt bold, outlined
    const std::vector<Element> start{make(shape::Text{"HELLO THERE"}, {60, 130}, {260, 170}, plain),
                                     make(shape::Bubble{"AB CD EF GH IJ", {60, 280}}, {100, 200}, {240, 250}, bubble)};
    const Image white = render_test::solid(320, 300, {255, 255, 255, 255});
    // Counted on the level picture first, as the measure for the turned ones. The bubble has to
    // wrap here, since a text that fits on one line with room to spare would hardly notice a
    // changed width.
    std::vector<int> lines_before;
    for (const Element& e : start) lines_before.push_back(drawn_lines(*render_test::flatten(white, {e}), e));
    ASSERT_EQ(lines_before, (std::vector<int>{1, 2})) << "one line, and a bubble wrapped in two";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ed = Editor::make(share(white), "doc", LocalDateTime::now(), std::nullopt);
        ed->elements = start;
        const std::string before = change_key(ed->elements);
        // Two right turns make the half turn: (x, y) becomes (300 − y, x) on a picture now 320
        // high, and then (320 − x, 300 − y).
        for (Turn t : c.turns) ed->rotate(t);
        for (std::size_t i = 0; i < start.size(); ++i) {
            const Element& was = start[i];
            const Element& now = ed->elements[i];
            // A small tolerance, because the box is compared through float sums and differences.
            // The text box centred on (160, 150) is centred on (150, 160) after a right turn,
            // still 200 wide and 40 high.
            EXPECT_NEAR(now.b.x - now.a.x, was.b.x - was.a.x, 1e-3) << i;
            EXPECT_NEAR(now.b.y - now.a.y, was.b.y - was.a.y, 1e-3) << i;
            const geom::PointF want = c.where(centre(was)), got = centre(now);
            EXPECT_NEAR(got.x, want.x, 1e-3) << i;
            EXPECT_NEAR(got.y, want.y, 1e-3) << i;
            // Draws the one element alone, so ink from the other cannot be counted as one of its
            // lines.
            const Image drawn = *render_test::flatten(*ed->image, {now});
            EXPECT_EQ(drawn_lines(drawn, now), lines_before[i]) << i << ": wrapped anew";
        }
        EXPECT_EQ(std::get<shape::Bubble>(ed->elements[1].shape).tail, c.where({60, 280}));
        // Each turn records its own entry, so it takes as many undo steps as there were turns.
        for (std::size_t i = 0; i < c.turns.size(); ++i) ed->undo_step();
        EXPECT_EQ(change_key(ed->elements), before);
        EXPECT_EQ(ed->image->width, 320u);
    }
}

TEST(Operations, CropsAtTheBoundary) {
    struct Case {
        CropRect rect;
        std::uint32_t width, height;  // 0: nothing kept, document unchanged
    };
    // The start is rounded before the rest is cut to the picture. In the third row 49.5 becomes
    // 50, the bottom edge, so nothing is left although the rectangle began inside the picture.
    const Case cases[] = {
        {{-20, 10, 60.4f, 80}, 60, 40},
        {{99.5f, 0, 100, 50}, 0, 0},    // rounds to one pixel at x = 100: nothing left
        {{0, 49.5f, 100, 60}, 0, 0},
        {{98.6f, 0, 100, 50}, 1, 50},   // w = 1 from X = 99
        {{200, 200, 300, 300}, 0, 0},   // wholly outside
        {{10, 10, 10.4f, 30}, 0, 0},    // rounds to width 0
        {{60, 40, 10, 5}, 0, 0},        // inverted corners
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rect.min_x);
        auto ed = doc();
        ed->elements = every_shape();
        const SharedImage before = ed->image;
        ed->crop = c.rect;
        const bool cropped = ed->apply_crop();
        // The rectangle is used up whether or not the crop succeeded, so a failed one does not
        // stay on the picture.
        EXPECT_FALSE(ed->crop);
        EXPECT_EQ(cropped, c.width != 0);
        if (!cropped) {
            // A refused crop must leave the picture as it was and record nothing, or the user
            // would have an undo step with no visible effect.
            EXPECT_EQ(ed->image, before);
            EXPECT_TRUE(ed->undo.empty());
            continue;
        }
        EXPECT_EQ(ed->image->width, c.width);
        EXPECT_EQ(ed->image->height, c.height);
    }
}

TEST(Operations, OpaqueFollowsThePicture) {
    Image img = render_test::pattern(10, 10);
    // The alpha byte of the last pixel, one below full: a single such pixel is enough to make the
    // picture count as not opaque.
    img.row(9)[9 * 4 + 3] = 254;
    auto ed = Editor::make(share(img), "t", LocalDateTime::now(), std::nullopt);
    EXPECT_FALSE(ed->opaque);
    // Keeps columns and rows 0 to 8, which leaves out the one translucent pixel at (9, 9). The
    // flag has to be worked out again after the crop and once more after the undo.
    ed->crop = CropRect{0, 0, 9, 9};
    ASSERT_TRUE(ed->apply_crop());
    EXPECT_TRUE(ed->opaque);
    ed->undo_step();
    EXPECT_FALSE(ed->opaque);
}

TEST(Operations, DuplicateDeleteAndOrder) {
    auto ed = doc();
    ed->elements = every_shape();
    ed->delete_selected();
    EXPECT_TRUE(ed->undo.empty()) << "no selection, no entry";
    EXPECT_FALSE(ed->modified);
    ed->selection = 1;
    // The copy goes to the end of the list, becomes the selection and is shifted by 10 both ways:
    // the stroke's last point moves from (7, 8) to (17, 18).
    ed->duplicate_selected();
    ASSERT_EQ(ed->elements.size(), 5u);
    EXPECT_EQ(ed->selection, 4u);
    const auto& copy = std::get<shape::Freehand>(ed->elements[4].shape).points;
    EXPECT_EQ(copy[2], (geom::PointF{17, 18}));
    ed->selection = 4;
    ed->bring_to_front();  // already last: still one entry
    EXPECT_EQ(ed->undo.size(), 2u);
    EXPECT_EQ(ed->selection, 4u);
    // The third entry, after the duplicate and the move to the front. The selection follows the
    // element to index 0, so further commands still act on the same shape.
    ed->send_to_back();
    EXPECT_EQ(ed->selection, 0u);
    EXPECT_TRUE(std::holds_alternative<shape::Freehand>(ed->elements[0].shape));
    // With five elements in the list, 99 points past its end. Both operations must check that
    // before they record, which is why the count stays at three.
    ed->selection = 99;
    ed->bring_to_front();
    ed->duplicate_selected();
    EXPECT_EQ(ed->undo.size(), 3u) << "an index past the list does nothing";
}

// Deleting, reordering or clearing ends text editing first, so the text box
// never names another element or one past the list.
TEST(Operations, EndTextEditingBeforeTheListChanges) {
    const std::function<void(Editor&)> ops[] = {
        [](Editor& e) { e.delete_selected(); }, [](Editor& e) { e.bring_to_front(); },
        [](Editor& e) { e.send_to_back(); }, [](Editor& e) { e.clear_all(); },
        [](Editor& e) { e.apply_picture_operation(PictureOperation::Grayscale); }};
    for (const auto& op : ops) {
        auto ed = doc();
        ed->elements = every_shape();
        ed->elements.push_back(make(shape::Text{"typed"}, {}, {}));
        // Index 4 is the text just added, while the selection is another element. Deleting index 1
        // or moving it to the front would slide the text to index 3 and leave the editing index
        // past the end or on the wrong element.
        ed->text_edit = 4;
        ed->selection = 1;
        ed->interaction = Interaction::Moving;
        op(*ed);
        EXPECT_FALSE(ed->text_edit);
        EXPECT_EQ(ed->interaction, Interaction::Idle);
    }
    // A blank text being typed is removed before the entry is recorded.
    auto ed = doc();
    ed->elements = {make(shape::Text{""}, {}, {})};
    ed->text_edit = 0;
    ed->apply_picture_operation(PictureOperation::Grayscale);
    ASSERT_EQ(ed->undo.size(), 1u);
    // The recorded list is empty, so the blank text went before the entry was made; otherwise an
    // undo would bring it back.
    EXPECT_TRUE(ed->undo[0].elements.empty());
}

TEST(Operations, ZeroSizedPicturesNeverCrash) {
    // Covers a picture empty both ways and one empty in a single direction, since checking just
    // one side would miss a case.
    for (auto [w, h] : {std::pair{0u, 0u}, {0u, 5u}, {5u, 0u}}) {
        auto ed = Editor::make(share(Image(w, h)), "z", LocalDateTime::now(), std::nullopt);
        ed->load_demo();
        // Runs the four picture operations in enum order on the same document, so later ones meet
        // whatever size the earlier ones left.
        for (int op = 0; op < 4; ++op) ed->apply_picture_operation(PictureOperation(op));
        ed->rotate(Turn::Left);
        ed->crop = CropRect{0, 0, 3, 3};
        (void)ed->apply_crop();
        EXPECT_TRUE(render::flatten(ed->render_doc(render_test::inter_fonts())));
    }
}

TEST(SizeRow, ByteCountsAndFilesOfRealSizes) {
    using i18n::tr_args;
    // Kilobytes are rounded up, so a single byte shows as 1 KB and 1,048,575 bytes as 1024 KB.
    // Megabytes begin at exactly 1,048,576 and have one decimal.
    EXPECT_EQ(editor::byte_size_text(0), tr_args("app.size.kb", {"0"}));
    EXPECT_EQ(editor::byte_size_text(1), tr_args("app.size.kb", {"1"}));
    EXPECT_EQ(editor::byte_size_text(1048575), tr_args("app.size.kb", {"1024"}));
    EXPECT_EQ(editor::byte_size_text(1048576), tr_args("app.size.mb", {"1.0"}));

    // Files of real sizes: the size, then the upper-case extension.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("orv-size-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct {
        const char* name;
        std::uintmax_t bytes;
        std::string text;
    } files[] = {
        {"shot.png", 1048575, "1024 KB \u00b7 PNG"}, {"big.Jpeg", 1572864, "1.5 MB \u00b7 JPEG"},
        {"empty.png", 0, "0 KB \u00b7 PNG"},     {"notes", 10, "1 KB"},
        {".hidden", 10, "1 KB"},                  {"a.tar.gz", 2048, "2 KB \u00b7 GZ"},
    };
    for (auto& f : files) {
        std::ofstream(dir / f.name).close();
        // Sets the length without writing the content. The file has to exist first, hence the
        // stream opened and closed above.
        std::filesystem::resize_file(dir / f.name, f.bytes);
        EXPECT_EQ(editor::size_text(dir / f.name), f.text) << f.name;
    }
    // A file that cannot be found and a document without a path give the same dash, not an error
    // or a size of zero.
    EXPECT_EQ(editor::size_text(dir / "missing.png"), "\u2014");
    EXPECT_EQ(editor::size_text(std::nullopt), "\u2014");
    std::filesystem::remove_all(dir);
}

TEST(Demo, EightElementsPlacedByProportion) {
    i18n::set_current_language(0);
    auto ed = doc(1280, 720);
    // An element placed beforehand shows that the demonstration adds to the list: the counter
    // stays at index 0 and the eight new elements take 1 to 8. It also makes the demonstration's
    // own counter number 2.
    ed->elements.push_back(make(shape::Counter{}, {}, {}));
    ed->load_demo();
    ASSERT_EQ(ed->elements.size(), 9u);
    const Element& counter = ed->elements[8];
    // The corner is set by proportion, 0.47 x 1280 = 601.6 and 0.05 x 720 = 36, but the size is a
    // fixed 30 by 30.
    EXPECT_EQ(counter.a, (geom::PointF{601.6f, 36}));
    EXPECT_EQ(counter.b, (geom::PointF{631.6f, 66}));
    EXPECT_EQ(counter_number(ed->elements, 8), 2u);
    EXPECT_EQ(std::get<shape::Bubble>(ed->elements[7].shape).tail, (geom::PointF{704, 684}));
    EXPECT_EQ(std::get<shape::Bubble>(ed->elements[7].shape).text, "Bubble");
    EXPECT_EQ(std::get<shape::Text>(ed->elements[6].shape).text, "Text");
    EXPECT_EQ(ed->elements[5].a, (geom::PointF{0.5f * 1280, 0.6f * 720}));  // the arrow starts low right
    EXPECT_EQ(ed->elements[7].style, style_of(ed->styles, Tool::Bubble));
    // Loading records no entry and does not mark the document modified, so the undo step that
    // follows has nothing to take back.
    EXPECT_TRUE(ed->undo.empty());
    EXPECT_FALSE(ed->modified);
    ed->undo_step();
    EXPECT_EQ(ed->elements.size(), 9u);
}

}  // namespace
