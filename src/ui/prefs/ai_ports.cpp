// The AI tab's jobs bound to the keyring and the AI client.

#include "ui/prefs/ai_jobs.h"

#include <nlohmann/json.hpp>

namespace prefs {

// Binds the job ports to the keyring and the AI client, and takes the thread start and the repaint
// from the screen. Keyring failures are reduced to their text; a removal returns nothing on
// success, so a value means failure. The lambdas capture nothing, so copies handed to workers
// depend on no screen state.
AiJobPorts ai_job_ports(const PrefsPorts& screen) {
    AiJobPorts p;
    p.start_thread = screen.start_thread;
    p.repaint = screen.repaint;
    p.vault.load = [](AiProvider provider) -> Result<std::optional<std::string>, std::string> {
        auto key = ai::load_api_key(provider);
        if (!key) return key.error().text;
        return std::move(*key);
    };
    p.vault.remove = [](std::string_view service, AiProvider provider) -> KeyringResult {
        auto done = ai::keyring_delete(service, ai::provider::id(provider));
        if (!done) return done.error().text;
        return std::nullopt;
    };
    p.send = [](const AiRequest& r) { return ai::send(r); };
    p.get_json = [](const std::string& url, bool anthropic, const std::optional<std::string>& key,
                    ai::StopSignal stop) {
        return ai::get_json(url, anthropic, key, std::move(stop));
    };
    return p;
}

}  // namespace prefs
