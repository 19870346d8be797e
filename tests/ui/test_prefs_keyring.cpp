// Save with a typed key through the desktop's key store, against a real
// keyring daemon on a private session bus: the key lands under
// ("orvanta", the provider's id), trimmed, and Save goes on; without a
// keyring the failure text reaches the AI tab and nothing is applied.

#include <gtest/gtest.h>

#include "support/keyring_bus.h"
#include "support/child_case.h"
#include "support/process.h"
#include "ui/prefs/prefs.h"

namespace {

using testsupport::in_own_process;

PrefsAction save_until_answered(PrefsState& st) {
    PrefsAction a = st.save_clicked();
    if (a.kind == PrefsActionKind::ApplySettings) return a;
    testsupport::wait_until(
        [&] {
            a = st.poll_key_job();
            return !st.keyring_job;
        },
        60.0);
    return a;
}

TEST(PrefsKeyring, SaveStoresTheTypedKeyInTheRealKeyring) {
    in_own_process([] {
        testsupport::KeyringBus bus;
        ASSERT_TRUE(bus.start_keyring());
        Settings s = Settings::make_default();
        s.ai_provider = AiProvider::Anthropic;
        PrefsState st(s, PrefsTab::Ai, false, PrefsPorts::desktop());
        st.api_key_input = "  sk-ant-typed \n";
        const PrefsAction a = save_until_answered(st);
        EXPECT_EQ(a.kind, PrefsActionKind::ApplySettings);
        EXPECT_EQ(bus.lookup("orvanta", "anthropic"), "sk-ant-typed");
        EXPECT_EQ(st.api_key_input, "");
        EXPECT_FALSE(st.keyring_error);
    });
}

TEST(PrefsKeyring, WithoutAKeyringNothingIsApplied) {
    in_own_process([] {
        testsupport::KeyringBus bus;  // a bus without any Secret Service
        PrefsState st(Settings::make_default(), PrefsTab::Saving, false, PrefsPorts::desktop());
        st.api_key_input = "sk-1";
        const PrefsAction a = save_until_answered(st);
        EXPECT_EQ(a.kind, PrefsActionKind::Nothing);
        EXPECT_TRUE(st.keyring_error);
        EXPECT_EQ(st.tab, PrefsTab::Ai);
        EXPECT_EQ(st.api_key_input, "sk-1");
    });
}

}  // namespace
