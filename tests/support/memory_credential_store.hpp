// A credential store in memory: available or not, refusing to store when told to, and
// counting its calls. The calls come from a worker; a test reads the fields once the worker's
// job is done.
#pragma once

#include "platform/credential_store.hpp"

#include <map>
#include <mutex>
#include <string>

namespace orvane::testing {

class MemoryCredentialStore final : public platform::CredentialStore {
public:
    bool answers = true;
    //! When set, store() fails with this text.
    std::optional<std::string> refuse;
    std::map<std::string, std::string, std::less<>> keys;
    int stores = 0;
    int removes = 0;

    bool available() override {
        std::lock_guard lock(mutex_);
        return answers;
    }

    Result<std::optional<std::string>> load(std::string_view provider) override {
        std::lock_guard lock(mutex_);
        if (!answers) return fail("no store");
        const auto it = keys.find(provider);
        if (it == keys.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }

    Status store(std::string_view provider, std::string_view key) override {
        std::lock_guard lock(mutex_);
        ++stores;
        if (!answers) return fail("no store");
        if (refuse) return fail(*refuse);
        keys[std::string(provider)] = std::string(key);
        return {};
    }

    Status remove(std::string_view provider) override {
        std::lock_guard lock(mutex_);
        ++removes;
        if (!answers) return fail("no store");
        if (const auto it = keys.find(provider); it != keys.end()) keys.erase(it);
        return {};
    }

private:
    std::mutex mutex_;
};

}  // namespace orvane::testing
