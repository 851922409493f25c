// A cpp-httplib server on a free loopback port, run on its own thread for one test.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <httplib.h>

namespace orvane::testing {

class FakeHttpServer {
public:
    FakeHttpServer() = default;
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;
    ~FakeHttpServer() { stop(); }

    httplib::Server& server() { return server_; }

    //! Binds to 127.0.0.1 on `port` (a free one when 0) and starts serving.
    void start(int port = 0) {
        // Replies go out in several writes; without this each waits on a delayed ACK.
        server_.set_tcp_nodelay(true);
        if (port == 0) {
            port_ = server_.bind_to_any_port("127.0.0.1");
        } else if (server_.bind_to_port("127.0.0.1", port)) {
            port_ = port;
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void stop() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace orvane::testing
