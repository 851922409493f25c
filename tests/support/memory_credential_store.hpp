// A credential store in memory: available or not, refusing to store when told to, and
// counting its calls.
#pragma once

#include "platform/credential_store.hpp"

#include <map>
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

    bool available() override { return answers; }

    Result<std::optional<std::string>> load(std::string_view provider) override {
        if (!answers) return fail("no store");
        const auto it = keys.find(provider);
        if (it == keys.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }

    Status store(std::string_view provider, std::string_view key) override {
        ++stores;
        if (!answers) return fail("no store");
        if (refuse) return fail(*refuse);
        keys[std::string(provider)] = std::string(key);
        return {};
    }

    Status remove(std::string_view provider) override {
        ++removes;
        if (!answers) return fail("no store");
        if (const auto it = keys.find(provider); it != keys.end()) keys.erase(it);
        return {};
    }
};

}  // namespace orvane::testing
