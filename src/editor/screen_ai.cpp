// The AI steps of the editor's frame. Until the editor's AI actions land
// they do nothing: no readiness is refreshed, no AI column is drawn, the
// AI actions are dropped and no consent is asked.

#include "app/app.h"
#include "editor/screen.h"

namespace editor {

void ai_readiness(App&) {}

bool ai_column(App&, EditorAction&) { return false; }

void carry_out_ai(App&, const EditorAction&) {}

void ai_consent(App&) {}

}  // namespace editor
