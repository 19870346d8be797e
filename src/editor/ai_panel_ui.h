#pragma once
// The AI side panel and the consent dialog's contents (UI thread, inside a
// toolkit window). They change only the panel's own record; everything else
// they ask for comes back as a report for the editor screen.

#include <optional>
#include <string>

#include "editor/ai_panel.h"

namespace editor {

// The panel inside the current area. `may_send`: a provider is ready and
// nothing is in flight; `in_flight`: the document's request runs (the button
// is Stop). `now`: the toolkit's input clock, seconds.
AiPanelReport ai_panel(AiPanel& panel, bool may_send, bool in_flight, double now);

// The consent dialog's contents: Send, Cancel, or nothing this frame.
std::optional<ConsentChoice> ai_consent_dialog(const std::string& provider_name, const std::string& address);

}  // namespace editor
