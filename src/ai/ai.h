#pragma once
// The AI assistant's interface to the shell.
//
// INTERIM: no AI client yet. The transport answers every request with an
// Unavailable error and the availability check always reports "not usable".

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/app_shared.h"
#include "core/result.h"
#include "settings/settings.h"

enum class AiTask : std::uint8_t {
    ExtractText = 0, ExplainError = 1, Ask = 2, Translate = 3, TableCsv = 4,
    BugReport = 5, Redact = 6, SuggestName = 7, Describe = 8,
};

struct AiRequest {
    AiTask task = AiTask::Describe;
    std::string question;
    SharedImage image;
};

// Performs one request synchronously; any thread.
using AiTransport = std::shared_ptr<const std::function<Result<std::string>(const AiRequest&)>>;

namespace ai {
AiTransport make_transport();
}

namespace app {
// Body of "orvanta-ai-check": posts one AiCheck with `generation`.
void ai_check_worker(Settings settings, std::shared_ptr<AppShared> shared, std::uint64_t generation);
}  // namespace app
