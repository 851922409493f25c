// Records exchanged with the TwelveLabs service and their strict readers.
//
// Readers accept an object (unknown keys ignored, a listed key given twice refused)
// or an array of the fields in declaration order. A null is never a default.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/result.hpp"

namespace orvane::processor::providers::twelvelabs {

struct UploadUrl {
    std::uint64_t chunk_index = 0;
    std::string url;
};

struct MultipartUploadSession {
    std::string upload_id;
    std::string asset_id;
    std::vector<UploadUrl> upload_urls;
    std::vector<std::pair<std::string, std::string>> upload_headers;
    std::uint64_t chunk_size = 0;
    std::uint64_t total_chunks = 0;
};

struct UploadStatus {
    std::string status;
    std::uint64_t chunks_completed = 0;
    std::uint64_t chunks_failed = 0;
};

//! An asset as "GET /v1.3/assets/{asset_id}" describes it: only its status is read.
struct AssetStatus {
    std::string status;
};

struct AnalysisTaskCreate {
    std::string task_id;
    std::string status;
};

//! A JSON value kept behind a pointer so this header needs no full JSON type.
class JsonBox {
public:
    JsonBox();
    explicit JsonBox(const nlohmann::json& value);
    JsonBox(const JsonBox& other);
    JsonBox& operator=(const JsonBox& other);
    JsonBox(JsonBox&&) noexcept;
    JsonBox& operator=(JsonBox&&) noexcept;
    ~JsonBox();
    [[nodiscard]] const nlohmann::json& get() const { return *value_; }

private:
    std::unique_ptr<nlohmann::json> value_;
};

struct AnalysisTaskStatus {
    std::string status;
    std::optional<JsonBox> result;  //!< absent for a missing key or null
    std::optional<JsonBox> error;
};

Result<UploadUrl> read_upload_url(const nlohmann::json& value);
Result<std::vector<UploadUrl>> read_upload_url_list(const nlohmann::json& value);
Result<MultipartUploadSession> read_multipart_upload_session(const nlohmann::json& value);
Result<UploadStatus> read_upload_status(const nlohmann::json& value);
Result<AssetStatus> read_asset_status(const nlohmann::json& value);
Result<AnalysisTaskCreate> read_analysis_task_create(const nlohmann::json& value);
Result<AnalysisTaskStatus> read_analysis_task_status(const nlohmann::json& value);

//! Parses a reply body strictly; a key repeated inside one object is kept as a
//! marker member that the record readers reject.
Result<nlohmann::json> parse_reply_json(std::string_view text);

//! The member name under which the strict parser keeps a repeated `key`.
std::string duplicate_key_marker(const std::string& key);

//! A copy of `value` without the markers of repeated keys, at any depth.
nlohmann::json without_duplicate_markers(const nlohmann::json& value);

}  // namespace orvane::processor::providers::twelvelabs
