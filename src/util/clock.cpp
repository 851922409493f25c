#include "util/clock.hpp"

#include <thread>

namespace orvane {
namespace {

class RealClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override {
        if (duration.count() > 0) std::this_thread::sleep_for(duration);
    }
};

}  // namespace

std::shared_ptr<Clock> real_clock() {
    // Never destroyed: detached workers may still take a copy while the process exits.
    static const auto* const clock = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
    return *clock;
}

}  // namespace orvane
