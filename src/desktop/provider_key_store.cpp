#include "desktop/provider_key_store.hpp"

#include "desktop/runtime_log.hpp"
#include "desktop/settings.hpp"
#include "platform/credential_store.hpp"
#include "util/text.hpp"

namespace orvane::desktop {
namespace {

constexpr std::string_view kCategory = "desktop.settings";

struct KeySlot {
    std::string_view name;
    std::string DesktopSettings::*field;
    ProviderKeyStore::Entry ProviderKeyStore::*entry;
};

constexpr KeySlot kSlots[] = {
    {kGeminiKeyName, &DesktopSettings::gemini_api_key, &ProviderKeyStore::gemini},
    {kTwelveLabsKeyName, &DesktopSettings::twelvelabs_api_key, &ProviderKeyStore::twelvelabs},
};

bool blank(std::string_view text) { return trim(text).empty(); }

}  // namespace

ProviderKeyStore open_provider_key_store(std::shared_ptr<platform::CredentialStore> store, DesktopSettings& settings) {
    ProviderKeyStore keys;
    keys.store = std::move(store);
    keys.available = keys.store != nullptr && keys.store->available();
    if (!keys.available) return keys;
    for (const KeySlot& slot : kSlots) {
        auto loaded = keys.store->load(slot.name);
        if (!loaded) {
            append_runtime_log(kCategory, "could not read the " + std::string(slot.name) +
                                              " API key from the credential store: " + loaded.error());
            continue;
        }
        if (!*loaded) continue;
        (keys.*slot.entry).held = **loaded;
        std::string& field = settings.*slot.field;
        if (blank(field)) field = std::move(**loaded);
    }
    return keys;
}

DesktopSettings settings_for_file(ProviderKeyStore& keys, const DesktopSettings& settings) {
    DesktopSettings out = settings;
    if (!keys.available) return out;
    for (const KeySlot& slot : kSlots) {
        ProviderKeyStore::Entry& entry = keys.*slot.entry;
        const std::string& key = settings.*slot.field;
        const std::string name(slot.name);
        if (blank(key)) {
            if (entry.held && !entry.held->empty()) {
                if (Status removed = keys.store->remove(slot.name); removed) {
                    entry.held.reset();
                    append_runtime_log(kCategory, "removed the " + name + " API key from the credential store");
                } else {
                    append_runtime_log(kCategory, "could not remove the " + name +
                                                      " API key from the credential store: " + removed.error());
                }
            }
            continue;
        }
        if (entry.held == key) {
            out.*slot.field = "";
            continue;
        }
        if (entry.refused == key) continue;
        if (Status stored = keys.store->store(slot.name, key); stored) {
            entry.held = key;
            entry.refused.reset();
            out.*slot.field = "";
            append_runtime_log(kCategory, "moved the " + name + " API key into the credential store");
        } else {
            entry.refused = key;
            append_runtime_log(kCategory, "the credential store did not take the " + name + " API key (" +
                                              stored.error() + "); it stays in the settings file");
        }
    }
    const std::string& mirror = settings.provider_api_key;
    if (!blank(mirror) && (keys.gemini.held == mirror || keys.twelvelabs.held == mirror)) out.provider_api_key = "";
    return out;
}

}  // namespace orvane::desktop
