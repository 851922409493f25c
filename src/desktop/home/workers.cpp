#include "desktop/home/workers.hpp"

#include <pthread.h>

#include <cstring>
#include <string>

namespace orvane::desktop::detail {
namespace {

void* run_worker_body(void* raw) {
    std::unique_ptr<WorkerBody> body(static_cast<WorkerBody*>(raw));
    try {
        body->run();
    } catch (...) {
        // A failed worker shows as a disconnected channel once its captures are gone.
    }
    try {
        body.reset();
    } catch (...) {
    }
    return nullptr;
}

std::string system_error_text(int code) {
    char buffer[256] = {};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string(buffer);
}

}  // namespace

Status spawn_worker_body(std::unique_ptr<WorkerBody> body) {
    pthread_attr_t attributes;
    if (const int rc = pthread_attr_init(&attributes); rc != 0) return tl::unexpected(system_error_text(rc));
    int rc = pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
    if (rc == 0) rc = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attributes, run_worker_body, body.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0) return tl::unexpected(system_error_text(rc));
    static_cast<void>(body.release());  // the thread owns it now
    return {};
}

}  // namespace orvane::desktop::detail
