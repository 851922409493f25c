// The provider keys between the settings file and a credential store (an in-memory
// double): filled in when the main view is built, offered to the store on a worker when
// committed and then written as "", kept in the file whenever the store cannot take them.
#include "desktop/provider_key_store.hpp"

#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;
using testing::read_text;

// Two different texts, so a key filed under the wrong provider would show.
constexpr const char* kGeminiKey = "AIza-test-gemini-key-123";
constexpr const char* kTwelveLabsKey = "tlk_test_twelvelabs_key_456";

// Runs the main view on a temporary settings file and an in-memory store. Both outlive a single
// open(), so a second open() on the same fixture plays the next start of the application.
struct KeyFixture {
    // Declared first and so destroyed last, after the app that writes into it.
    TempDir dir = testing::make_test_dir("orvane-keys-");
    TestAppContext t{Size{1152, 774}};
    DesktopStartupConfig config;
    DesktopPlatform platform;
    // Shared with the platform services, so a test can inspect the store or change its behaviour
    // while the main view uses it.
    std::shared_ptr<testing::MemoryCredentialStore> store = std::make_shared<testing::MemoryCredentialStore>();
    std::optional<fs::path> previous_log;

    KeyFixture() {
        config = testing::startup_config_in(dir.path() / "orvane");
        platform.open_window = [this](const WindowOptions&, App::RootFn root) -> Result<Window*> {
            return &t.open_window(std::move(root));
        };
        platform.services.credentials = store;
        // The log path is global to the process; the destructor puts the old one back, or an empty
        // path when none was set.
        previous_log = processor::runtime_log_path();
        processor::set_runtime_log_path(dir.path() / "desktop.log");
    }
    ~KeyFixture() { processor::set_runtime_log_path(previous_log.value_or(fs::path())); }

    // Call it before open(), which fills in the keys while building the main view. A failed
    // ASSERT_TRUE leaves only this helper, not the test.
    void write_settings(const nlohmann::json& object) {
        ASSERT_TRUE(write_file_atomically(config.settings_path, object.dump()));
    }
    //! Opens the main view and waits until the store's first answers have been applied.
    Entity<DesktopHome> open() {
        auto main = open_main_window(t.app(), platform, config);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(main) << main.error();
        if (!main) return {};
        // The answers come from background work, so each round runs the queued jobs and draws
        // once, until the reading state ends.
        EXPECT_TRUE(testing::settle_window_free([&] {
            t.run_until_parked();
            t.draw(false);
            return !main->home.read(t.app()).provider_keys.reading();
        }));
        return main->home;
    }
    const DesktopHome& read(const Entity<DesktopHome>& home) { return home.read(t.app()); }
    //! Enters a key the way the key input does and commits it, then waits for the store.
    void type_key(const Entity<DesktopHome>& home, const std::string& key) {
        // Both fields get the text because provider_api_key mirrors the key of the selected
        // provider.
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            h.settings.gemini_api_key = key;
            h.settings.provider_api_key = key;
            h.commit_provider_keys(cx);
        });
        // The commit only queues the offer to the store; the store and the file are settled once
        // the jobs have run.
        t.run_until_parked();
    }
    nlohmann::json file() { return nlohmann::json::parse(read_text(config.settings_path)); }
    std::string log() { return read_text(dir.path() / "desktop.log"); }
};

TEST(ProviderKeyStore, ATypedKeyGoesIntoTheStoreAndTheFileGetsAnEmptyText) {
    KeyFixture f;
    auto home = f.open();
    EXPECT_TRUE(f.read(home).provider_keys.available());
    f.type_key(home, kGeminiKey);
    EXPECT_EQ(f.store->keys["gemini"], kGeminiKey);
    EXPECT_EQ(f.file()["gemini_api_key"], "");
    EXPECT_EQ(f.file()["provider_api_key"], "");
    EXPECT_EQ(f.read(home).settings.gemini_api_key, kGeminiKey) << "the live copy keeps the key";

    // Later commits and saves do not ask the store again for the key it holds.
    f.type_key(home, kGeminiKey);
    // The live settings still hold the key at this point, so an ordinary save has to blank it on
    // its way to the file. The count of 1 below covers the first commit, the repeated one and this
    // save.
    home.update(f.t.app(), [](DesktopHome& h, Context<DesktopHome>&) { h.save_desktop_settings(); });
    EXPECT_EQ(f.store->stores, 1);
    EXPECT_EQ(f.file()["gemini_api_key"], "");

    // A cleared key leaves the store too, so the next start does not bring it back.
    f.type_key(home, "");
    // Uses count() because looking the key up with [] would insert an empty entry.
    EXPECT_EQ(f.store->keys.count("gemini"), 0u);
    EXPECT_EQ(f.log().find(kGeminiKey), std::string::npos) << "no key text in the log";
}

TEST(ProviderKeyStore, KeysOfAnOldSettingsFileMoveIntoTheStoreAndComeBackAtTheNextStart) {
    KeyFixture f;
    // The shape of a file with its keys in plain text: provider_api_key repeats the Twelve Labs
    // key, as that provider is selected.
    f.write_settings({{"first_run_at", "2026-01-02T03:04:05+00:00"},
                      {"provider", "twelve_labs"},
                      {"provider_api_key", kTwelveLabsKey},
                      {"gemini_api_key", kGeminiKey},
                      {"twelvelabs_api_key", kTwelveLabsKey}});
    {
        auto home = f.open();
        EXPECT_EQ(f.read(home).settings.provider_api_key, kTwelveLabsKey);
        // open() waits only for the store's first answers; moving the file's keys into the store
        // and blanking them can still be queued.
        f.t.run_until_parked();
    }
    EXPECT_EQ(f.store->keys["gemini"], kGeminiKey);
    EXPECT_EQ(f.store->keys["twelvelabs"], kTwelveLabsKey);
    for (const char* key : {"provider_api_key", "gemini_api_key", "twelvelabs_api_key"}) {
        EXPECT_EQ(f.file()[key], "") << key;
    }
    EXPECT_EQ(f.file()["first_run_at"], "2026-01-02T03:04:05+00:00");
    EXPECT_EQ(f.file()["provider"], "twelve_labs");

    // A second main view reads them back; the provider key mirrors the selected one.
    auto again = f.open();
    const DesktopSettings& s = f.read(again).settings;
    EXPECT_EQ(s.gemini_api_key, kGeminiKey);
    EXPECT_EQ(s.twelvelabs_api_key, kTwelveLabsKey);
    // The file now has "" here, so this value can only come from the stored Twelve Labs key,
    // picked by the saved provider.
    EXPECT_EQ(s.provider_api_key, kTwelveLabsKey);
    EXPECT_EQ(f.log().find(kTwelveLabsKey), std::string::npos) << "no key text in the log";
}

TEST(ProviderKeyStore, AStoreThatRefusesOnceIsNotAskedAgainUntilTheNextStart) {
    KeyFixture f;
    f.store->refuse = "Secret Service: Cannot create an item in a locked collection";
    auto home = f.open();
    f.type_key(home, kGeminiKey);
    EXPECT_FALSE(f.read(home).provider_keys.available()) << "the Settings page shows the settings-file note";
    // The refused key must stay in the file, or it would be lost at the next start.
    EXPECT_EQ(f.file()["gemini_api_key"], kGeminiKey);
    EXPECT_EQ(f.file()["provider_api_key"], kGeminiKey);
    const std::string log = f.log();
    EXPECT_NE(log.find("locked collection"), std::string::npos) << log;
    EXPECT_EQ(log.find(kGeminiKey), std::string::npos) << "no key text in the log";

    // Another key is not offered either, even once the store would take it; it is saved.
    f.store->refuse.reset();
    f.type_key(home, std::string(kGeminiKey) + "-2");
    // The 1 is the refused attempt from before; offering the second key would make it 2.
    EXPECT_EQ(f.store->stores, 1);
    EXPECT_EQ(f.file()["gemini_api_key"], std::string(kGeminiKey) + "-2");
    EXPECT_EQ(f.store->keys.count("gemini"), 0u);

    // The next start asks again and moves the key out of the file.
    auto again = f.open();
    f.t.run_until_parked();
    // The refusal is remembered by the main view, not on disk, so a new view offers the key it
    // finds in the file.
    EXPECT_EQ(f.store->keys["gemini"], std::string(kGeminiKey) + "-2");
    EXPECT_EQ(f.file()["gemini_api_key"], "");
}

TEST(ProviderKeyStore, AStoreReadAheadAnswersOnceAndNeverWithAKeyChangedSince) {
    auto store = std::make_shared<testing::MemoryCredentialStore>();
    store->keys["gemini"] = kGeminiKey;
    store->keys["twelvelabs"] = kTwelveLabsKey;
    auto ahead = read_ahead_credential_store(store);
    EXPECT_TRUE(ahead->available());
    const ProviderKeyRead read = read_provider_keys(*ahead);
    EXPECT_EQ(read.state, KeyStoreState::Available);
    ASSERT_EQ(read.keys.keys.size(), 2u);
    EXPECT_EQ(read.keys.keys[0].value(), std::optional<std::string>(kGeminiKey));
    // read_provider_keys() was served from the answer fetched ahead; a read of its own would make
    // this 2.
    EXPECT_EQ(store->reads_together, 1) << "read once, ahead of the main view";
    ASSERT_TRUE(ahead->store("gemini", "AIza-a-newer-key"));
    // Storing through the wrapper must not leave the older Gemini key from the read ahead to be
    // handed out.
    EXPECT_EQ(ahead->load("gemini").value(), std::optional<std::string>("AIza-a-newer-key"));
    EXPECT_EQ(ahead->load("twelvelabs").value(), std::optional<std::string>(kTwelveLabsKey));
    // Each later call asks the store itself.
    store->answers = false;
    // With the store silent, a positive answer could only be a leftover of the read ahead. The
    // Twelve Labs key was never changed, yet its load fails too.
    EXPECT_FALSE(ahead->available());
    EXPECT_FALSE(ahead->load("twelvelabs"));
}

TEST(ProviderKeyStore, TheMainViewTakesItsKeysFromAStoreReadAhead) {
    KeyFixture f;
    f.store->keys["gemini"] = kGeminiKey;
    // Must replace the plain store before open(), since the main view takes its credential store
    // from these services.
    f.platform.services.credentials = read_ahead_credential_store(f.store);
    auto home = f.open();
    EXPECT_EQ(f.read(home).settings.gemini_api_key, kGeminiKey);
    EXPECT_TRUE(f.read(home).provider_keys.available());
    // The key the store is known to hold is recorded from the read ahead as well, not just the
    // live setting.
    EXPECT_EQ(f.read(home).provider_keys.gemini_held, std::optional<std::string>(kGeminiKey));
}

TEST(ProviderKeyStore, WithoutAStoreKeysStayInThePrivateFile) {
    for (const bool has_double : {true, false}) {
        SCOPED_TRACE(has_double ? "a store that does not answer" : "no store at all");
        KeyFixture f;
        f.store->answers = false;
        if (!has_double) f.platform.services.credentials = nullptr;
        auto home = f.open();
        EXPECT_FALSE(f.read(home).provider_keys.available());
        f.type_key(home, kGeminiKey);
        EXPECT_EQ(f.file()["gemini_api_key"], kGeminiKey);
        // Neither case may even try to store: one store does not answer, the other is not
        // connected to the view.
        EXPECT_EQ(f.store->stores, 0);
        struct stat st {};
        ASSERT_EQ(::stat(f.config.settings_path.c_str(), &st), 0);
        // The mask drops the file type bits. 0600 lets only the owner read and write, which
        // matters because the key is in this file as plain text.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(ProviderKeyStore, AKeyInTheFileWinsOverAnOlderOneInTheStore) {
    KeyFixture f;
    f.store->keys["gemini"] = "older-key";
    // Both places hold a Gemini key and they differ, so the start has to choose one.
    f.write_settings({{"first_run_at", "2026-01-02T03:04:05+00:00"}, {"gemini_api_key", kGeminiKey}});
    auto home = f.open();
    f.t.run_until_parked();
    EXPECT_EQ(f.read(home).settings.gemini_api_key, kGeminiKey);
    // The store's copy has to be replaced, not just ignored: the file is blanked next, and the
    // following start would otherwise bring back "older-key".
    EXPECT_EQ(f.store->keys["gemini"], kGeminiKey);
    EXPECT_EQ(f.file()["gemini_api_key"], "");
}

}  // namespace
}  // namespace orvane::desktop
