// The worker of the AI availability check: it asks the settings and the
// keyring through ai::availability and posts the answer to the UI thread.

#include "ai/ai.h"
#include "app/app.h"

void app::ai_check_worker(Settings settings, std::shared_ptr<AppShared> shared, std::uint64_t generation,
                          const ai::KeySource& keys) {
    shared->post(AppEvent{AppEventKind::AiCheck, AiCheckPayload{generation, ai::availability(settings, keys)}});
}
