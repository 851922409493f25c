// A credential store in memory: available or not, refusing to store when told to, locked (its
// unlock cancelled), answering only once a test lets it, and counting its calls. The calls
// come from a worker; a test reads the fields once the worker's job is done.
#pragma once

#include "platform/credential_store.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace orvane::testing {

class MemoryCredentialStore final : public platform::CredentialStore {
public:
    bool answers = true;
    //! When set, store() fails with this text.
    std::optional<std::string> refuse;
    //! Stays locked when asked for the keys together, as a keyring whose unlock was cancelled.
    bool locked = false;
    std::map<std::string, std::string, std::less<>> keys;
    int stores = 0;
    int removes = 0;
    int reads_together = 0;

    //! From now on every call waits until `open_gate` (a keyring that waits for its password).
    void close_gate() {
        std::lock_guard lock(mutex_);
        gate_open_ = false;
    }
    void open_gate() {
        {
            std::lock_guard lock(mutex_);
            gate_open_ = true;
        }
        gate_.notify_all();
    }

    bool available() override {
        std::unique_lock lock = wait_at_gate();
        return answers;
    }

    Result<std::optional<std::string>> load(std::string_view provider) override {
        std::unique_lock lock = wait_at_gate();
        return load_locked(provider);
    }

    platform::StoredKeys load_all(const std::vector<std::string>& providers) override {
        std::unique_lock lock = wait_at_gate();
        ++reads_together;
        platform::StoredKeys stored;
        stored.locked = locked;
        for (const std::string& provider : providers) {
            stored.keys.push_back(locked ? Result<std::optional<std::string>>(fail("locked")) : load_locked(provider));
        }
        return stored;
    }

    Status store(std::string_view provider, std::string_view key) override {
        std::unique_lock lock = wait_at_gate();
        ++stores;
        if (!answers) return fail("no store");
        if (refuse) return fail(*refuse);
        keys[std::string(provider)] = std::string(key);
        return {};
    }

    Status remove(std::string_view provider) override {
        std::unique_lock lock = wait_at_gate();
        ++removes;
        if (!answers) return fail("no store");
        if (const auto it = keys.find(provider); it != keys.end()) keys.erase(it);
        return {};
    }

private:
    std::unique_lock<std::mutex> wait_at_gate() {
        std::unique_lock lock(mutex_);
        gate_.wait(lock, [&] { return gate_open_; });
        return lock;
    }
    Result<std::optional<std::string>> load_locked(std::string_view provider) {
        if (!answers) return fail("no store");
        const auto it = keys.find(provider);
        if (it == keys.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }

    std::mutex mutex_;
    std::condition_variable gate_;
    bool gate_open_ = true;
};

}  // namespace orvane::testing
