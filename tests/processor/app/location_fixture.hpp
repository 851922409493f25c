// Generated clips, embeddings and seeded anchors for the location tests.
// A "half" clip is white on one side and black on the other, the same in
// every frame: frames of one side resemble each other and not the other side.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "processor/persistence/database.hpp"
#include "support/fake_gemini_server.hpp"
#include "support/media.hpp"
#include "util/hash.hpp"

namespace orvane::testing {

inline std::filesystem::path make_half_clip(const std::filesystem::path& path, bool white_left, double seconds = 3.0) {
    const std::string side = white_left ? "lt(X,W/2)" : "gte(X,W/2)";
    run_ffmpeg_or_throw({"-f", "lavfi", "-i",
                         "color=black:s=64x48:r=5:d=" + std::to_string(seconds) + ",format=gray,geq=lum='if(" +
                             side + ",235,16)'",
                         "-c:v", "libx264", "-pix_fmt", "yuv420p", path.string()});
    return path;
}

//! The image's 8 x 8 gray block means, each / 255: a stand-in for a model's
//! image embedding that depends only on what the picture shows.
inline std::vector<float> image_embedding(const std::string& image_bytes) {
    int width = 0;
    int height = 0;
    int channels = 0;
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(image_bytes.data()),
                                                  static_cast<int>(image_bytes.size()), &width, &height, &channels, 1);
    if (pixels == nullptr || width < 8 || height < 8) throw std::runtime_error("could not decode a test image");
    std::vector<float> values(64, 0.0F);
    std::vector<int> counts(64, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int cell = (y * 8 / height) * 8 + x * 8 / width;
            values[cell] += static_cast<float>(pixels[y * width + x]) / 255.0F;
            ++counts[cell];
        }
    }
    stbi_image_free(pixels);
    for (int i = 0; i < 64; ++i) values[i] /= static_cast<float>(counts[i]);
    return values;
}

//! Answers embedContent with the image_embedding of the request's image.
inline void embed_images_by_content(FakeGeminiServer& fake) {
    fake.embed_handler = [](const std::string& body) {
        const auto request = nlohmann::json::parse(body);
        const auto data = request["content"]["parts"][0]["inline_data"]["data"].get<std::string>();
        const nlohmann::json reply = {{"embedding", {{"values", image_embedding(*base64_decode(data))}}}};
        return FakeGeminiServer::Reply{200, reply.dump(), {}};
    };
}

//! A located source video (videos and video_locations rows) for anchors.
inline void add_located_source_video(processor::persistence::Connection& db, const std::string& video_id,
                                     const std::filesystem::path& path, double latitude, double longitude) {
    using processor::persistence::Value;
    auto videos = db.execute("INSERT INTO videos VALUES (?, ?, ?, '1', '1')",
                             {Value(video_id), Value(path.string()), Value(path.filename().string())});
    auto located = db.execute(
        "INSERT INTO video_locations (video_id, run_id, latitude, longitude, place_label, updated_at) "
        "VALUES (?, 'run-source', ?, ?, 'Back yard', 1)",
        {Value(video_id), Value(latitude), Value(longitude)});
    if (!videos || !located) throw std::runtime_error("could not add a located source video");
}

//! One trusted anchor row, as whatever produces anchors would store it.
inline void seed_location_anchor(processor::persistence::Connection& db, const std::string& video_id,
                                 std::int64_t timestamp_ms, double latitude, double longitude,
                                 const std::vector<float>& embedding,
                                 const std::optional<std::string>& place_label = std::nullopt) {
    using processor::persistence::Value;
    auto inserted = db.execute(
        "INSERT INTO location_frame_anchors (video_id, run_id, timestamp_ms, latitude, longitude, place_label, "
        "embedding_json, trust_source, active, created_at) VALUES (?, 'run-source', ?, ?, ?, ?, ?, "
        "'marked_location', 1, 1)",
        {Value(video_id), Value(timestamp_ms), Value(latitude), Value(longitude), Value(place_label),
         Value(nlohmann::json(embedding).dump())});
    if (!inserted) throw std::runtime_error("could not seed an anchor: " + inserted.error());
}

}  // namespace orvane::testing
