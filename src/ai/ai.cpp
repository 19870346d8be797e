#include "ai/ai.h"

// INTERIM: the availability check always reports "not usable" until the
// keyring lookup exists.
namespace app {
void ai_check_worker(Settings, std::shared_ptr<AppShared> shared, std::uint64_t generation) {
    shared->post(AppEvent{AppEventKind::AiCheck, 0, GenerationPayload{generation}});
}
}  // namespace app
