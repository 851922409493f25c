// Peak memory of a 1 GiB multipart upload to a loopback peer that discards the bytes.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "processor/providers/twelvelabs/multipart_upload.hpp"
#include "support/fake_http_server.hpp"
#include "util/file_io.hpp"

namespace {

namespace tl = orvane::processor::providers::twelvelabs;
using nlohmann::json;

constexpr std::uint64_t kFileBytes = 1ULL << 30;

double peak_rss_mib() {
    rusage usage{};
    // The figure is the highest resident size the process has reached so far, not its present
    // size. The fake server runs in this same process, so its memory counts as well.
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void BM_TwelveLabsUpload1GiB(benchmark::State& state) {
    const auto chunk_size = static_cast<std::uint64_t>(state.range(0));
    // Rounds up so that a partial last chunk is counted: 1 GiB makes 128 chunks of 8 MiB or 16 of
    // 64 MiB.
    const std::uint64_t total_chunks = (kFileBytes + chunk_size - 1) / chunk_size;

    auto dir = orvane::TempDir::create_in_temp("orvane-bench-").value();
    const auto path = dir.path() / "big.mp4";
    // Creates an empty file and then extends it to 1 GiB. The extended range reads as zeros, so no
    // gigabyte of data has to be written first.
    if (!orvane::write_file_atomically(path, "") || ::truncate(path.c_str(), static_cast<off_t>(kFileBytes)) != 0) {
        state.SkipWithError("cannot size the sparse file");
        return;
    }

    orvane::testing::FakeHttpServer fake;
    std::atomic<std::uint64_t> received{0};
    auto& s = fake.server();
    // The reply hands the benchmark argument to the client as the chunk size, together with the
    // matching chunk count.
    s.Post("/v1.3/assets/multipart-uploads", [&](const httplib::Request&, httplib::Response& res) {
        json reply = {{"upload_id", "up"}, {"asset_id", "asset"}, {"chunk_size", chunk_size},
                      {"total_chunks", total_chunks}};
        res.set_content(reply.dump(), "application/json");
    });
    s.Post("/v1.3/assets/multipart-uploads/up/presigned-urls", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = json::parse(req.body);
        json urls = json::array();
        // Answers for the half-open range from start to start + count, so start 1 and count 2 give
        // chunks 1 and 2. Each URL points back to this server.
        for (std::uint64_t i = body["start"]; i < body["start"].get<std::uint64_t>() + body["count"].get<std::uint64_t>(); ++i) {
            urls.push_back({{"chunk_index", i}, {"url", fake.base_url() + "/chunk/" + std::to_string(i)}});
        }
        res.set_content(json{{"upload_urls", urls}}.dump(), "application/json");
    });
    s.Put(R"(/chunk/(\d+))", [&](const httplib::Request&, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
        // Takes the body piece by piece and only counts it. Letting the server collect a whole
        // chunk in memory would add to the peak being measured.
        reader([&](const char*, size_t n) {
            // Handlers run on the server's threads, hence the atomic counter.
            received += n;
            return true;
        });
        res.set_header("ETag", "\"e\"");
    });
    s.Post("/v1.3/assets/multipart-uploads/up", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    // Reports completion at the first status request, so no processing time on the peer's side
    // enters the run.
    s.Get("/v1.3/assets/multipart-uploads/up", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":"completed"})", "application/json");
    });
    // The routes are registered before the server starts, and the client takes its base URL after
    // that.
    fake.start();

    const auto client = tl::make_client(600, tl::ClientSettings{fake.base_url(), nullptr});
    // Taken before the upload to compare with the final peak. In the 64 MiB run it already
    // includes the peak of the 8 MiB run, as both share one process.
    const double before = peak_rss_mib();
    for (auto _ : state) {
        auto asset = tl::upload_multipart_asset(client, "key", path, kFileBytes,
                                                std::chrono::steady_clock::now() + std::chrono::minutes(10), nullptr,
                                                nullptr);
        if (!asset) state.SkipWithError(asset.error().c_str());
    }
    // Uses the bytes that reached the peer rather than the file size, so a failed upload isn't
    // credited with the full gigabyte.
    state.SetBytesProcessed(static_cast<std::int64_t>(received.load()));
    state.counters["chunk_MiB"] = static_cast<double>(chunk_size) / (1 << 20);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["rss_before_MiB"] = before;
}
// Smaller chunks first: the process peak only grows.
BENCHMARK(BM_TwelveLabsUpload1GiB)->Arg(8 << 20)->Arg(64 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
