/*
 * Keeps the provider keys in step between the settings record, the credential store and the
 * settings file. read_provider_keys asks the store, and record_provider_key_read puts the answers
 * into the `held` fields and the settings. From then on a change is found by comparing settings
 * with `held`: pending_key_store_changes lists the differences, apply_key_store_changes carries
 * them out, and record_key_store_replies updates `held`. settings_for_file relies on the same
 * comparison to decide which keys the file may omit. The wrapper class answers the first calls
 * from a read begun on its own thread.
 */
#include "desktop/provider_key_store.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "desktop/runtime_log.hpp"
#include "desktop/settings.hpp"
#include "platform/credential_store.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace orvane::desktop {
namespace {

constexpr std::string_view kCategory = "desktop.settings";

// Ties a provider's store name to its settings field and its `held` field through member pointers,
// so one loop serves both providers.
struct KeySlot {
    std::string_view name;
    std::string DesktopSettings::*field;
    std::optional<std::string> ProviderKeyStore::*held;
};

// The order counts: slot_names() follows it, and key answers are matched to slots by index.
constexpr KeySlot kSlots[] = {
    {kGeminiKeyName, &DesktopSettings::gemini_api_key, &ProviderKeyStore::gemini_held},
    {kTwelveLabsKeyName, &DesktopSettings::twelvelabs_api_key, &ProviderKeyStore::twelvelabs_held},
};

bool blank(std::string_view text) { return trim(text).empty(); }

// Gives null for a name that is not in the table, so callers must check.
const KeySlot* slot_named(std::string_view name) {
    for (const KeySlot& slot : kSlots) {
        if (slot.name == name) return &slot;
    }
    return nullptr;
}

std::vector<std::string> slot_names() {
    std::vector<std::string> names;
    for (const KeySlot& slot : kSlots) names.emplace_back(slot.name);
    return names;
}

//! The store with its first answers read ahead on a detached thread, which keeps what it
//! reads alive should the store be dropped first.
class ReadAheadCredentialStore final : public platform::CredentialStore {
public:
    // The thread captures copies of both shared pointers and never `this`, which is what lets it
    // be detached and outlive the wrapper.
    explicit ReadAheadCredentialStore(std::shared_ptr<platform::CredentialStore> inner)
        : inner_(std::move(inner)), ahead_(std::make_shared<Ahead>()) {
        try {
            std::thread([inner = inner_, ahead = ahead_] {
                // Behind the window's first frame: the answers are wanted only once a page
                // shows the keys or an analysis starts. The bus threads libsecret starts
                // inherit the nice value.
                set_thread_nice(19);
                bool available = false;
                platform::StoredKeys keys;
                // An exception leaving a thread's function would end the program, so any failure
                // here is turned into "not available" with no keys.
                try {
                    available = inner->available();
                    if (available) keys = inner->load_all(slot_names());
                } catch (...) {
                    available = false;
                    keys = {};
                }
                std::lock_guard lock(ahead->mutex);
                ahead->available = available;
                ahead->keys = std::move(keys);
                // With no store available nothing was loaded, so key calls go straight to the
                // store instead of receiving an empty answer.
                ahead->keys_given = !available;
                ahead->done = true;
                ahead->read.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // No thread: every call asks the store itself.
            std::lock_guard lock(ahead_->mutex);
            // `done` must be set here too, since otherwise every later call would wait forever for
            // a thread that never started.
            ahead_->done = true;
            ahead_->availability_given = true;
            ahead_->keys_given = true;
        }
    }

    // Only the first call gets the answer read ahead. The inner block releases the lock before the
    // store itself is asked, so a slow store does not hold up other callers on the mutex.
    bool available() override {
        {
            std::unique_lock lock = wait_for_answers();
            if (!ahead_->availability_given) {
                ahead_->availability_given = true;
                return ahead_->available;
            }
        }
        return inner_->available();
    }

    platform::StoredKeys load_all(const std::vector<std::string>& providers) override {
        {
            std::unique_lock lock = wait_for_answers();
            // The read-ahead answers are positional, so they fit only a request for the same names
            // in the same order.
            if (!ahead_->keys_given && providers == slot_names()) {
                ahead_->keys_given = true;
                return std::move(ahead_->keys);
            }
        }
        return inner_->load_all(providers);
    }

    Result<std::optional<std::string>> load(std::string_view provider) override {
        {
            std::unique_lock lock = wait_for_answers();
            // A locked result is not used here; the call goes on to the store, which may answer
            // differently by now.
            if (!ahead_->keys_given && !ahead_->keys.locked) {
                const std::vector<std::string> names = slot_names();
                for (std::size_t i = 0; i < names.size() && i < ahead_->keys.keys.size(); ++i) {
                    if (names[i] != provider || ahead_->taken[i]) continue;
                    // The key is moved out below, so its mark keeps a second load of the same
                    // provider from returning the emptied value.
                    ahead_->taken[i] = true;
                    return std::move(ahead_->keys.keys[i]);
                }
            }
        }
        return inner_->load(provider);
    }

    Status store(std::string_view provider, std::string_view key) override {
        forget(provider);
        return inner_->store(provider, key);
    }

    Status remove(std::string_view provider) override {
        forget(provider);
        return inner_->remove(provider);
    }

private:
    struct Ahead {
        // Guards the fields below, which the reading thread and the callers share.
        std::mutex mutex;
        std::condition_variable read;
        bool done = false;
        bool available = false;
        bool availability_given = false;
        bool keys_given = false;
        platform::StoredKeys keys;
        bool taken[std::size(kSlots)] = {};
    };

    // Returns with the mutex still held, so the caller can test and change the flags in one step.
    // The predicate also covers a thread that finished before the wait began.
    std::unique_lock<std::mutex> wait_for_answers() {
        std::unique_lock lock(ahead_->mutex);
        ahead_->read.wait(lock, [&] { return ahead_->done; });
        return lock;
    }

    //! A key read ahead is no longer what the store holds once it is changed: the next read
    //! asks the store itself.
    void forget(std::string_view) {
        // Waiting first matters: the reading thread assigns `keys_given` when it finishes and
        // would overwrite a value set earlier. Whichever provider is changed, the read-ahead keys
        // of both are given up.
        std::unique_lock lock = wait_for_answers();
        ahead_->keys_given = true;
    }

    std::shared_ptr<platform::CredentialStore> inner_;
    std::shared_ptr<Ahead> ahead_;
};

}  // namespace

std::shared_ptr<platform::CredentialStore> read_ahead_credential_store(
    std::shared_ptr<platform::CredentialStore> store) {
    // A null store stays null, so begin_provider_key_store still sees that there is none.
    if (!store) return store;
    return std::make_shared<ReadAheadCredentialStore>(std::move(store));
}

ProviderKeyStore begin_provider_key_store(std::shared_ptr<platform::CredentialStore> store) {
    ProviderKeyStore keys;
    // The state is chosen before the move below, which leaves `store` null.
    keys.state = store != nullptr ? KeyStoreState::Reading : KeyStoreState::NotRunning;
    keys.store = std::move(store);
    return keys;
}

ProviderKeyRead read_provider_keys(platform::CredentialStore& store) {
    ProviderKeyRead read;
    // The untouched result already says NotRunning and holds no keys.
    if (!store.available()) return read;
    read.keys = store.load_all(slot_names());
    read.state = read.keys.locked ? KeyStoreState::Refused : KeyStoreState::Available;
    return read;
}

// A key already in the settings wins over the stored one. With "new" in the settings and "old" in
// the store, `held` becomes "old" and the field stays "new", so pending_key_store_changes then
// lists "new" to be stored.
bool record_provider_key_read(ProviderKeyStore& keys, ProviderKeyRead read, DesktopSettings& settings) {
    keys.state = read.state;
    if (read.state == KeyStoreState::Refused) {
        append_runtime_log(kCategory, "the credential store stayed locked (its unlock was cancelled or refused): "
                                      "no API key was read from it and the keys stay in the settings file");
        return false;
    }
    if (read.state != KeyStoreState::Available) return false;
    bool filled = false;
    for (std::size_t i = 0; i < std::size(kSlots) && i < read.keys.keys.size(); ++i) {
        const KeySlot& slot = kSlots[i];
        auto& loaded = read.keys.keys[i];
        if (!loaded) {
            append_runtime_log(kCategory, "could not read the " + std::string(slot.name) +
                                              " API key from the credential store: " + loaded.error());
            continue;
        }
        // The read succeeded, but the store has no key for this provider.
        if (!*loaded) continue;
        // Copied before the move below takes the string; `held` and the field must end up equal
        // for settings_for_file to blank the key.
        keys.*slot.held = **loaded;
        std::string& field = settings.*slot.field;
        if (blank(field)) {
            field = std::move(**loaded);
            filled = true;
        }
    }
    return filled;
}

std::vector<KeyStoreChange> pending_key_store_changes(const ProviderKeyStore& keys, const DesktopSettings& settings) {
    std::vector<KeyStoreChange> changes;
    if (!keys.available() || keys.store == nullptr) return changes;
    for (const KeySlot& slot : kSlots) {
        const std::string& key = settings.*slot.field;
        const std::optional<std::string>& held = keys.*slot.held;
        if (blank(key)) {
            // An empty held key needs no removal.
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
        // Noted before `status` is moved into the reply. Changes after a refusal get no reply, so
        // their `held` values stay as they were.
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
            // For a removal `change.key` is empty, which clears `held`.
            keys.*slot->held = reply.change.key;
            append_runtime_log(kCategory, reply.change.key ? "moved the " + name + " API key into the credential store"
                                                           : "removed the " + name + " API key from the credential store");
            file_changes = true;
            continue;
        }
        // Asked again it would only refuse again (or prompt again): the keys stay in the file.
        keys.state = KeyStoreState::Refused;
        append_runtime_log(kCategory,
                           reply.change.key
                               ? "the credential store did not take the " + name + " API key (" + reply.status.error() +
                                     "); the keys stay in the settings file"
                               : "could not remove the " + name + " API key from the credential store (" +
                                     reply.status.error() + "); the keys stay in the settings file");
        // Once the state is Refused, settings_for_file blanks nothing, so keys the file had
        // omitted must be written back to it.
        file_changes = true;
    }
    return file_changes;
}

DesktopSettings settings_for_file(const ProviderKeyStore& keys, const DesktopSettings& settings) {
    DesktopSettings out = settings;
    if (!keys.available()) return out;
    for (const KeySlot& slot : kSlots) {
        const std::string& key = settings.*slot.field;
        // Only an exact match is blanked. If the store holds "a" and the settings have just
        // changed to "b", "b" stays in the file until its store call has succeeded and been
        // recorded.
        if (!blank(key) && keys.*slot.held == key) out.*slot.field = "";
    }
    const std::string& mirror = settings.provider_api_key;
    if (!blank(mirror) && (keys.gemini_held == mirror || keys.twelvelabs_held == mirror)) out.provider_api_key = "";
    return out;
}

}  // namespace orvane::desktop
