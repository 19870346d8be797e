#include "ai/ai.h"

namespace ai {
AiTransport make_transport() {
    return std::make_shared<const std::function<Result<std::string>(const AiRequest&)>>(
        [](const AiRequest&) -> Result<std::string> { return Error{"ai.error.unreadable", "no AI client"}; });
}
}  // namespace ai

namespace app {
void ai_check_worker(Settings, std::shared_ptr<AppShared> shared, std::uint64_t generation) {
    shared->post(AppEvent{AppEventKind::AiCheck, 0, GenerationPayload{generation}});
}
}  // namespace app
