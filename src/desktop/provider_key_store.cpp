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
    std::optional<std::string> ProviderKeyStore::*held;
};

constexpr KeySlot kSlots[] = {
    {kGeminiKeyName, &DesktopSettings::gemini_api_key, &ProviderKeyStore::gemini_held},
    {kTwelveLabsKeyName, &DesktopSettings::twelvelabs_api_key, &ProviderKeyStore::twelvelabs_held},
};

bool blank(std::string_view text) { return trim(text).empty(); }

const KeySlot* slot_named(std::string_view name) {
    for (const KeySlot& slot : kSlots) {
        if (slot.name == name) return &slot;
    }
    return nullptr;
}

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
        keys.*slot.held = **loaded;
        std::string& field = settings.*slot.field;
        if (blank(field)) field = std::move(**loaded);
    }
    return keys;
}

std::vector<KeyStoreChange> pending_key_store_changes(const ProviderKeyStore& keys, const DesktopSettings& settings) {
    std::vector<KeyStoreChange> changes;
    if (!keys.available || keys.store == nullptr) return changes;
    for (const KeySlot& slot : kSlots) {
        const std::string& key = settings.*slot.field;
        const std::optional<std::string>& held = keys.*slot.held;
        if (blank(key)) {
            if (held && !held->empty()) changes.push_back({std::string(slot.name), std::nullopt});
        } else if (held != key) {
            changes.push_back({std::string(slot.name), key});
        }
    }
    return changes;
}

std::vector<KeyStoreReply> apply_key_store_changes(platform::CredentialStore& store,
                                                   std::vector<KeyStoreChange> changes) {
    std::vector<KeyStoreReply> replies;
    for (KeyStoreChange& change : changes) {
        Status status = change.key ? store.store(change.name, *change.key) : store.remove(change.name);
        const bool refused = !status;
        replies.push_back({std::move(change), std::move(status)});
        if (refused) break;
    }
    return replies;
}

bool record_key_store_replies(ProviderKeyStore& keys, const std::vector<KeyStoreReply>& replies) {
    bool file_changes = false;
    for (const KeyStoreReply& reply : replies) {
        const KeySlot* slot = slot_named(reply.change.name);
        if (slot == nullptr) continue;
        const std::string& name = reply.change.name;
        if (reply.status) {
            keys.*slot->held = reply.change.key;
            append_runtime_log(kCategory, reply.change.key ? "moved the " + name + " API key into the credential store"
                                                           : "removed the " + name + " API key from the credential store");
            file_changes = true;
            continue;
        }
        // Asked again it would only refuse again (or prompt again): the keys stay in the file.
        keys.available = false;
        append_runtime_log(kCategory,
                           reply.change.key
                               ? "the credential store did not take the " + name + " API key (" + reply.status.error() +
                                     "); the keys stay in the settings file"
                               : "could not remove the " + name + " API key from the credential store (" +
                                     reply.status.error() + "); the keys stay in the settings file");
        file_changes = true;
    }
    return file_changes;
}

DesktopSettings settings_for_file(const ProviderKeyStore& keys, const DesktopSettings& settings) {
    DesktopSettings out = settings;
    if (!keys.available) return out;
    for (const KeySlot& slot : kSlots) {
        const std::string& key = settings.*slot.field;
        if (!blank(key) && keys.*slot.held == key) out.*slot.field = "";
    }
    const std::string& mirror = settings.provider_api_key;
    if (!blank(mirror) && (keys.gemini_held == mirror || keys.twelvelabs_held == mirror)) out.provider_api_key = "";
    return out;
}

}  // namespace orvane::desktop
