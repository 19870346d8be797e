// The canvas's geometry and pointer state machine, driven by synthetic frame
// input on a real Editor: no window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/canvas_logic.h"
#include "editor/editor.h"

namespace {

using editor::CanvasEvent;
using editor::PointerStep;

// Corners are stored exactly as given, without sorting, so tests can pass them in any order. With
// the default thickness of 0, just the pointer tolerance counts in a hit test.
Element make(Shape shape, geom::PointF a, geom::PointF b, float thickness = 0) {
    Element e;
    e.shape = std::move(shape);
    e.a = a;
    e.b = b;
    e.style.thickness = thickness;
    return e;
}

// The reach is 4 screen points divided by the scale, plus half the line width in picture pixels.
// For a width of 4 this is 4 + 2 = 6 at scale 1 and 4 / 2 + 2 = 4 at scale 2.
TEST(CanvasHit, ToleranceFollowsScaleAndLineWidth) {
    const Element line = make(shape::Line{}, {0, 0}, {100, 0}, 4);
    const Element dot = make(shape::Line{}, {10, 10}, {10, 10}, 0);
    // A width of 2 adds 1 to the 4 points, so the right end of the grown box lies at 105. The
    // centre is a hit as well: the inside counts, not just the outline.
    const Element ellipse = make(shape::Ellipse{}, {0, 0}, {100, 50}, 2);
    const Element rect = make(shape::Rect{}, {10, 10}, {0, 0}, 0);  // corners in any order
    const Element stroke = make(shape::Freehand{{{10, 10}}}, {10, 10}, {10, 10}, 0);
    // Its box covers (25, 25) and its line is wide, yet it must not be hit there. A stroke is
    // tested against its points, and this one has none.
    const Element empty_stroke = make(shape::Freehand{}, {0, 0}, {50, 50}, 10);
    // The box and the tail together span -30 to 40 across and -30 to 20 down. The point (-40, 30)
    // is outside on both axes, even with the 4 points of tolerance.
    const Element bubble = make(shape::Bubble{"hi", {-30, -30}}, {0, 0}, {40, 20}, 0);
    struct Case {
        const char* name;
        const Element* e;
        geom::PointF p;
        float scale;
        bool hit;
    } cases[] = {
        {"line: 4 points + 2 px at scale 1", &line, {50, 5.9f}, 1, true},
        {"line: just outside at scale 1", &line, {50, 6.1f}, 1, false},
        {"line: scale 2 gives 2 + 2", &line, {50, 3.9f}, 2, true},
        {"line: scale 2, outside", &line, {50, 4.1f}, 2, false},
        {"line: scale 0.5 gives 8 + 2", &line, {50, 9.9f}, 0.5f, true},
        {"line: scale 0.5, outside", &line, {50, 10.1f}, 0.5f, false},
        {"line: past the end, measured to the end point", &line, {105.9f, 0}, 1, true},
        {"line: past the end, outside", &line, {106.1f, 0}, 1, false},
        {"zero-length line counts as its point", &dot, {13.9f, 10}, 1, true},
        {"ellipse: centre", &ellipse, {50, 25}, 1, true},
        {"ellipse: right end of the grown box", &ellipse, {104.9f, 25}, 1, true},
        {"ellipse: beyond it", &ellipse, {105.1f, 25}, 1, false},
        {"ellipse: corner of its box is outside", &ellipse, {1, 1}, 1, false},
        {"rect: border of the grown box included", &rect, {14, 5}, 1, true},
        {"rect: beyond", &rect, {14.1f, 5}, 1, false},
        {"single-point stroke: near its point", &stroke, {13.9f, 10}, 1, true},
        {"single-point stroke: away", &stroke, {14.1f, 10}, 1, false},
        {"stroke without points", &empty_stroke, {25, 25}, 1, false},
        {"bubble: its tail belongs to its box", &bubble, {-30, -30}, 1, true},
        {"bubble: outside box and tail", &bubble, {-40, 30}, 1, false},
    };
    for (const Case& c : cases) EXPECT_EQ(editor::hits(*c.e, c.p, c.scale), c.hit) << c.name;

    // The topmost element wins.
    const std::vector<Element> list = {rect, make(shape::Rect{}, {0, 0}, {20, 20})};
    // The point lies in both rectangles. Later elements are drawn above earlier ones, so index 1
    // is expected.
    EXPECT_EQ(editor::pick(list, {5, 5}, 1), 1u);
    EXPECT_EQ(editor::pick(list, {50, 50}, 1), std::nullopt);
}

TEST(CanvasHandles, PerShapeInOrder) {
    using editor::HandleKind;
    // The corners are given in reverse order. Box handles are placed on the sorted box, so index 0
    // is still the top left corner at (0, 0).
    const auto rect = editor::handles(make(shape::Rect{}, {10, 20}, {0, 0}));
    ASSERT_EQ(rect.size(), 8u);
    // The order runs from the top left corner along the top, down the right side and back. Even
    // indexes are corners and odd ones are the middles of edges; index 7 is the left edge, which
    // the resize test below grabs.
    const geom::PointF box[8] = {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {10, 20}, {5, 20}, {0, 20}, {0, 10}};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(rect[i].kind, HandleKind::Box);
        EXPECT_EQ(rect[i].index, i);
        EXPECT_EQ(rect[i].pos, box[i]) << i;
    }
    const auto arrow = editor::handles(make(shape::Arrow{}, {1, 2}, {3, 4}));
    ASSERT_EQ(arrow.size(), 2u);
    // Line ends are not sorted, unlike box corners: the start handle stays on the first point,
    // because an arrow has a direction.
    EXPECT_EQ(arrow[0], (editor::Handle{HandleKind::LineStart, 0, {1, 2}}));
    EXPECT_EQ(arrow[1], (editor::Handle{HandleKind::LineEnd, 0, {3, 4}}));
    EXPECT_EQ(editor::handles(make(shape::Freehand{{{1, 1}, {5, 5}}}, {1, 1}, {5, 5})).size(), 0u);
    const auto bubble = editor::handles(make(shape::Bubble{"", {-5, -6}}, {0, 0}, {10, 10}));
    // A bubble has the eight box handles and then its tail. The tail comes last, so it has index 8
    // in the list although its own index field is 0.
    ASSERT_EQ(bubble.size(), 9u);
    EXPECT_EQ(bubble[8], (editor::Handle{HandleKind::Tail, 0, {-5, -6}}));
    // On a zero-size box every handle is at one spot: the first wins.
    const auto grabbed = editor::grab_handle(make(shape::Rect{}, {7, 7}, {7, 7}), {8, 8}, 1);
    // The pointer at (8, 8) is about 1.4 pixels from the shared spot, well within reach.
    ASSERT_TRUE(grabbed);
    EXPECT_EQ(grabbed->index, 0u);
    EXPECT_FALSE(editor::grab_handle(make(shape::Rect{}, {7, 7}, {7, 7}), {14, 7}, 1));  // 6 points at scale 1
    // At scale 2 the 6 points cover 3 pixels of the picture, so 2.9 away still grabs and 3.1 on
    // the next line does not.
    EXPECT_TRUE(editor::grab_handle(make(shape::Rect{}, {7, 7}, {7, 7}), {9.9f, 7}, 2));
    EXPECT_FALSE(editor::grab_handle(make(shape::Rect{}, {7, 7}, {7, 7}), {10.1f, 7}, 2));
}

// [SECTION] The pointer state machine ---------------------------------------------

std::unique_ptr<Editor> document() {
    Image img(200, 100);
    // Sets each fourth byte, the alpha of a pixel, so that the picture is opaque.
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
    return Editor::make(share(std::move(img)), "doc", LocalDateTime{}, std::nullopt);
}

// These three build ordinary input with the pointer on the canvas and the button in its usual
// state. Tests that need a pointer elsewhere or a button already up change that field on the
// returned event.
CanvasEvent press(geom::PointF p, int clicks = 1) { return {PointerStep::Press, p, clicks, true}; }
CanvasEvent move(geom::PointF p) { return {PointerStep::Move, p, 0, true}; }
CanvasEvent release(geom::PointF p, int clicks = 1) { return {PointerStep::Release, p, clicks, true}; }

// One frame of input.
void frame(Editor& ed, Tool tool, editor::CanvasDrag& drag, std::vector<CanvasEvent> events, float scale = 1,
           bool hovered = true) {
    // All events in the list belong to a single frame. The drag object is the caller's and lives
    // on between calls, so a press in one frame can be finished by a release in another.
    editor::canvas_pointer(ed, tool, drag, {events, hovered, scale});
}

// A redo entry to watch: a change, then its undo.
void with_redo(Editor& ed) {
    // The step is recorded before the change, so undoing restores the elements as they were and
    // puts one entry on the redo list. The undo list ends up empty again.
    ed.push_undo();
    ed.elements.push_back(make(shape::Rect{}, {150, 50}, {190, 90}));
    ed.undo_step();
    // Cleared so that a later true value can come only from the input under test.
    ed.modified = false;
}

TEST(CanvasPointer, ReleaseOutcomesByToolAndDrag) {
    struct Case {
        const char* name;
        Tool tool;
        geom::PointF from, to;
        bool kept;
    } cases[] = {
        {"rect click", Tool::Rect, {10, 10}, {10, 10}, false},
        {"rect 2 px", Tool::Rect, {10, 10}, {12, 10}, false},
        {"rect drag", Tool::Rect, {10, 10}, {40, 30}, true},
        {"ellipse click", Tool::Ellipse, {10, 10}, {10, 10}, false},
        {"line drag", Tool::Line, {10, 10}, {13, 10}, true},
        {"arrow click", Tool::Arrow, {10, 10}, {10, 10}, false},
        {"highlight drag", Tool::Highlight, {10, 10}, {60, 60}, true},
        {"obfuscate click", Tool::Obfuscate, {10, 10}, {10, 10}, false},
        {"freehand click", Tool::Freehand, {10, 10}, {10, 10}, false},
        {"freehand stroke", Tool::Freehand, {10, 10}, {30, 30}, true},
        {"text click", Tool::Text, {10, 10}, {10, 10}, true},
        {"bubble click", Tool::Bubble, {50, 50}, {50, 50}, true},
        {"counter click", Tool::Counter, {50, 50}, {50, 50}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ed = document();
        with_redo(*ed);
        editor::CanvasDrag drag;
        // Press, move and release in separate frames.
        frame(*ed, c.tool, drag, {press(c.from)});
        // For the click rows this move goes to the press position. A move event alone must
        // therefore not count as a drag.
        frame(*ed, c.tool, drag, {move(c.to)});
        frame(*ed, c.tool, drag, {release(c.to)});
        EXPECT_EQ(ed->interaction, Interaction::Idle);
        EXPECT_EQ(ed->elements.size(), c.kept ? 1u : 0u);
        // A discarded shape must not leave its undo step behind, or the next undo would appear to
        // do nothing.
        EXPECT_EQ(ed->undo.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(ed->redo.size(), c.kept ? 0u : 1u);  // a discarded click keeps redo
        EXPECT_EQ(ed->modified, c.kept);
        // The document started without a selection. A new element is selected when kept, and a
        // discarded one must not leave an index that points past the list.
        EXPECT_EQ(ed->selection.has_value(), c.kept);
    }
}

TEST(CanvasPointer, ClicksGiveDefaultSizes) {
    auto ed = document();
    editor::CanvasDrag drag;
    frame(*ed, Tool::Text, drag, {press({10, 20}), release({10, 20})});
    ASSERT_EQ(ed->elements.size(), 1u);
    EXPECT_EQ(ed->elements[0].a, (geom::PointF{10, 20}));
    // A click gives a text box of 160 by 40 with its top left corner at the press: 10 + 160 = 170
    // and 20 + 40 = 60.
    EXPECT_EQ(ed->elements[0].b, (geom::PointF{170, 60}));
    EXPECT_EQ(ed->text_edit, 0u);
    EXPECT_TRUE(ed->text_focus);

    // The next press ends editing: the blank Text goes.
    frame(*ed, Tool::Bubble, drag, {press({10, 80}), release({10, 80})});
    ASSERT_EQ(ed->elements.size(), 1u);
    // A bubble gets 180 by 70, so it ends at (190, 150). The picture is 100 pixels high, so the
    // default size is not cut to fit.
    EXPECT_EQ(ed->elements[0].b, (geom::PointF{190, 150}));
    // After a click the tail sits 20 pixels up and left of the press, outside the box.
    EXPECT_EQ(std::get<shape::Bubble>(ed->elements[0].shape).tail, (geom::PointF{-10, 60}));
    EXPECT_EQ(ed->text_edit, 0u);

    // A counter is centred on the click, and the drag right after moves it.
    frame(*ed, Tool::Counter, drag, {press({50, 50}), move({60, 55}), release({60, 55})});
    ASSERT_EQ(ed->elements.size(), 1u);
    // A counter is 30 by 30, so a click at (50, 50) covers 35 to 65 on both axes. The drag then
    // adds (10, 5), which gives (45, 40) to (75, 70). The blank bubble went when this press ended
    // its editing.
    EXPECT_EQ(ed->elements[0].a, (geom::PointF{45, 40}));
    EXPECT_EQ(ed->elements[0].b, (geom::PointF{75, 70}));
}

TEST(CanvasPointer, BubbleTailPointsAwayFromTheDrag) {
    auto ed = document();
    editor::CanvasDrag drag;
    frame(*ed, Tool::Bubble, drag, {press({100, 80}), move({40, 30}), release({40, 30})});
    ASSERT_EQ(ed->elements.size(), 1u);
    // The drag goes up and left, so the tail goes 20 pixels the other way from the press: (100 +
    // 20, 80 + 20).
    EXPECT_EQ(std::get<shape::Bubble>(ed->elements[0].shape).tail, (geom::PointF{120, 100}));
    EXPECT_EQ(ed->elements[0].a, (geom::PointF{40, 30}));  // corners sorted
}

TEST(CanvasPointer, CropDropsTooThinRectangles) {
    struct Case {
        geom::PointF to;
        // The first rectangle is tall but 1 pixel wide, so one thin side is enough to drop it. 2
        // by 2 is kept, and so is a drag up and left.
        bool kept;
    } cases[] = {{{11, 310}, false}, {{12, 12}, true}, {{5, 5}, true}};
    for (const Case& c : cases) {
        auto ed = document();
        editor::CanvasDrag drag;
        frame(*ed, Tool::Crop, drag, {press({10, 10}), move(c.to), release(c.to)});
        EXPECT_EQ(ed->crop.has_value(), c.kept);
        // A crop is a pending choice and not a change to the document, so it records no undo step
        // even when it is kept.
        EXPECT_TRUE(ed->undo.empty());
    }
}

// The mends, each as a row: what went wrong, and the state it now leaves.
TEST(CanvasPointer, Mends) {
    {
        SCOPED_TRACE("a drag inside one frame is drawn, at each event's position");
        auto ed = document();
        editor::CanvasDrag drag;
        // All the input arrives in one call. Handling just the last event or the final button
        // state would miss the press, and the rectangle with it.
        frame(*ed, Tool::Rect, drag, {press({10, 10}), move({30, 25}), move({50, 40}), release({50, 40})});
        ASSERT_EQ(ed->elements.size(), 1u);
        EXPECT_EQ(ed->elements[0].a, (geom::PointF{10, 10}));
        EXPECT_EQ(ed->elements[0].b, (geom::PointF{50, 40}));
    }
    {
        SCOPED_TRACE("a selecting click keeps redo and leaves the document unmodified");
        auto ed = document();
        ed->elements.push_back(make(shape::Rect{}, {10, 10}, {50, 50}));
        // Called after the rectangle is added, so the redo entry belongs to a later change and the
        // rectangle is still there to be clicked.
        with_redo(*ed);
        editor::CanvasDrag drag;
        frame(*ed, Tool::Select, drag, {press({20, 20}), release({20, 20})});
        EXPECT_EQ(ed->selection, 0u);
        EXPECT_TRUE(ed->undo.empty());
        EXPECT_EQ(ed->redo.size(), 1u);
        EXPECT_FALSE(ed->modified);
        // A move of 0.4 px is a change.
        frame(*ed, Tool::Select, drag, {press({20, 20}), move({20.4f, 20}), release({20.4f, 20})});
        EXPECT_EQ(ed->undo.size(), 1u);
        EXPECT_TRUE(ed->redo.empty());
        EXPECT_FLOAT_EQ(ed->elements[0].a.x, 10.4f);
        // Moved away and back: no step.
        frame(*ed, Tool::Select, drag, {press({20, 20}), move({30, 20}), move({20, 20}), release({20, 20})});
        // The count is still the 1 from the move before. What matters is where the element ends
        // up, not whether it moved on the way.
        EXPECT_EQ(ed->undo.size(), 1u);
    }
    {
        SCOPED_TRACE("resizing by a handle; an edge may pass the opposite one");
        auto ed = document();
        ed->elements.push_back(make(shape::Rect{}, {10, 10}, {50, 50}));
        ed->selection = 0;
        editor::CanvasDrag drag;
        frame(*ed, Tool::Select, drag, {press({10, 30}), move({70, 30}), release({70, 30})});  // left edge, index 7
        // The left edge is now at 70, right of the other edge at 50. The corners stay in this
        // order, so code that reads a and b cannot take a as the left one.
        EXPECT_EQ(ed->elements[0].a, (geom::PointF{70, 10}));
        EXPECT_EQ(ed->elements[0].b, (geom::PointF{50, 50}));
        EXPECT_EQ(ed->undo.size(), 1u);
    }
    {
        SCOPED_TRACE("editing an existing text records one step, only when it changes");
        auto ed = document();
        ed->elements.push_back(make(shape::Text{"Hi"}, {10, 10}, {100, 40}));
        editor::CanvasDrag drag;
        // Two clicks as a double click delivers them: the second press carries a count of 2 and
        // opens the text.
        frame(*ed, Tool::Select, drag, {press({20, 20}), release({20, 20}), press({20, 20}, 2), release({20, 20}, 2)});
        EXPECT_EQ(ed->text_edit, 0u);
        EXPECT_TRUE(ed->undo.empty());
        EXPECT_FALSE(ed->modified);  // opening the box changes nothing
        // The test plays the part of the text box: it writes into the element first and reports
        // the change afterwards. By then the element already holds the new text, so the undo step
        // needs the text as it was when the box was opened.
        std::get<shape::Text>(ed->elements[0].shape).text = "Hi!";
        editor::text_changed(*ed, drag, 0);
        std::get<shape::Text>(ed->elements[0].shape).text = "Hi!!";
        editor::text_changed(*ed, drag, 0);
        // Both changes belong to one round of editing, so they share the step, and it goes back to
        // "Hi" and not to "Hi!".
        ASSERT_EQ(ed->undo.size(), 1u);
        EXPECT_EQ(std::get<shape::Text>(ed->undo[0].elements[0].shape).text, "Hi");
        EXPECT_TRUE(ed->modified);
        ed->undo_step();
        EXPECT_EQ(std::get<shape::Text>(ed->elements[0].shape).text, "Hi");
    }
    {
        SCOPED_TRACE("typing after a save marks the document modified again");
        auto ed = document();
        editor::CanvasDrag drag;
        frame(*ed, Tool::Text, drag, {press({10, 10}), release({10, 10})});
        std::get<shape::Text>(ed->elements[0].shape).text = "a";
        editor::text_changed(*ed, drag, 0);
        // The second change records no further undo step, so the modified flag cannot depend on a
        // step being pushed.
        ed->modified = false;  // saved
        std::get<shape::Text>(ed->elements[0].shape).text = "ab";
        editor::text_changed(*ed, drag, 0);
        EXPECT_TRUE(ed->modified);
        // A new text and what is typed into it are one step, so a single undo removes the box as
        // well.
        EXPECT_EQ(ed->undo.size(), 1u);  // the creation only
    }
    {
        SCOPED_TRACE("pointer events over a popup, and a press outside released over the canvas");
        auto ed = document();
        editor::CanvasDrag drag;
        // The last argument says that the canvas is not hovered, so a full drag inside the picture
        // must do nothing.
        frame(*ed, Tool::Rect, drag, {press({10, 10}), move({50, 50}), release({50, 50})}, 1, false);
        EXPECT_TRUE(ed->elements.empty());
        CanvasEvent outside = press({10, 10});
        // The press did not start on the canvas. The move and release that follow do, but without
        // a press of its own the canvas has no drag to continue.
        outside.over_canvas = false;
        frame(*ed, Tool::Rect, drag, {outside, move({50, 50}), release({50, 50})});
        EXPECT_TRUE(ed->elements.empty());
        EXPECT_EQ(ed->interaction, Interaction::Idle);
    }
    {
        SCOPED_TRACE("a release with no pointer position still ends the drag; a triple click is no double click");
        auto ed = document();
        ed->elements.push_back(make(shape::Bubble{"x", {0, 0}}, {10, 10}, {100, 40}));
        editor::CanvasDrag drag;
        frame(*ed, Tool::Select, drag, {press({20, 20}), move({25, 20})});
        // Without a position the drag has to end where the last move left it. The move by 5 pixels
        // stays and counts as one step.
        frame(*ed, Tool::Select, drag, {CanvasEvent{PointerStep::Release, std::nullopt, 1, false}});
        EXPECT_EQ(ed->interaction, Interaction::Idle);
        EXPECT_EQ(ed->undo.size(), 1u);
        frame(*ed, Tool::Select, drag, {press({30, 20}, 3), release({30, 20}, 3)});
        EXPECT_FALSE(ed->text_edit);
        // Editing opens on a count of exactly 2; the triple click just above left it closed.
        frame(*ed, Tool::Select, drag, {press({30, 20}, 2), release({30, 20}, 2)});
        EXPECT_EQ(ed->text_edit, 0u);
    }
}

// A release that missed the window: the next move comes with the button up
// and ends the drag there, as the release would have; later moves change nothing.
TEST(CanvasPointer, MoveWithTheButtonUpEndsTheDrag) {
    struct Case {
        const char* name;
        Tool tool;
        bool selected;  // a selected Rect at (10, 10)-(50, 50) first
        geom::PointF from;
    } cases[] = {
        {"moving", Tool::Select, false, {20, 20}},
        {"resizing by a handle", Tool::Select, true, {50, 50}},
        {"drawing", Tool::Rect, false, {100, 60}},
        {"cropping", Tool::Crop, false, {100, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ed = document();
        if (c.tool == Tool::Select) ed->elements.push_back(make(shape::Rect{}, {10, 10}, {50, 50}));
        if (c.selected) ed->selection = 0;
        editor::CanvasDrag drag;
        frame(*ed, c.tool, drag, {press(c.from), move({c.from.x + 30, c.from.y + 20})});
        // Taken in the middle of the drag, after a move by (30, 20). This is the state that has to
        // remain, since no later event may add to it.
        const std::vector<Element> after_drag = ed->elements;
        const auto crop = ed->crop;
        // The position differs from the last one on purpose. For the drawn rectangle the corner
        // must stay at (130, 80) and not jump to (160, 90).
        CanvasEvent up = move({c.from.x + 60, c.from.y + 30});
        up.primary_held = false;
        frame(*ed, c.tool, drag, {up});
        EXPECT_EQ(ed->interaction, Interaction::Idle);
        // These moves report the button as held again. Without a new press that must not revive
        // the drag.
        frame(*ed, c.tool, drag, {move({150, 90}), move({180, 95})});
        ASSERT_EQ(ed->elements.size(), after_drag.size());
        for (std::size_t i = 0; i < after_drag.size(); ++i) {
            EXPECT_EQ(ed->elements[i].a, after_drag[i].a);
            EXPECT_EQ(ed->elements[i].b, after_drag[i].b);
        }
        EXPECT_EQ(ed->crop.has_value(), crop.has_value());
        if (crop && ed->crop) {
            EXPECT_EQ(ed->crop->max_x, crop->max_x);
        }
        // The comparison counts as 1 for the crop row, which expects no undo step; the other rows
        // expect one.
        EXPECT_EQ(ed->undo.size(), 1u - (c.tool == Tool::Crop));
    }
}

TEST(CanvasPointer, PressInsideTheEditedTextKeepsEditingOutsideEndsIt) {
    auto ed = document();
    // This rectangle takes index 0, so the text created next gets index 1. Its left part lies
    // under the text box, which spans (10, 10) to (170, 50).
    ed->elements.push_back(make(shape::Rect{}, {150, 10}, {190, 50}));
    editor::CanvasDrag drag;
    frame(*ed, Tool::Text, drag, {press({10, 10}), release({10, 10})});
    ASSERT_EQ(ed->text_edit, 1u);
    // The press falls inside the box being edited, so it belongs to the text even though the tool
    // is now Select.
    frame(*ed, Tool::Select, drag, {press({50, 30}), release({50, 30})});
    EXPECT_EQ(ed->text_edit, 1u);
    // Outside: editing ends (the blank Text goes) and the same press picks.
    frame(*ed, Tool::Select, drag, {press({180, 45}), release({180, 45})});
    EXPECT_FALSE(ed->text_edit);
    EXPECT_EQ(ed->elements.size(), 1u);
    EXPECT_EQ(ed->selection, 0u);
}

}  // namespace
