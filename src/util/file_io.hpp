// File helpers: atomic replacement, bounded reads, unique temporary files and folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orvane {

//! A path as text for messages and logs (bytes that are not UTF-8 replaced).
std::string path_text(const std::filesystem::path& path);

//! Writes `bytes` to a temporary file beside `target`, flushes it to disk and
//! renames it over `target`. The target is either the old file or the whole new one.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0600);

//! Like write_file_atomically, but never replaces an existing file: when `target`
//! exists the temporary file is removed and the result is false.
Result<bool> write_file_atomically_no_replace(const std::filesystem::path& target, std::string_view bytes,
                                              unsigned mode = 0600);

//! Renames `from` to `to` unless `to` exists (renameat2 with RENAME_NOREPLACE,
//! or link and unlink where the file system lacks it). False when `to` exists;
//! `from` is then left in place.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

//! Reads a regular file of at most `max_bytes` bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

//! A temporary file, removed when the object is dropped.
class TempFile {
public:
    //! Creates an empty file `<dir>/<prefix>XXXXXX<suffix>` with mode 0600.
    static Result<TempFile> create(const std::filesystem::path& dir, std::string_view prefix,
                                   std::string_view suffix = "");
    //! The same in the system temporary folder.
    static Result<TempFile> create_in_temp(std::string_view prefix, std::string_view suffix = "");

    TempFile() = default;
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    //! Gives up ownership: the file is no longer removed.
    std::filesystem::path release();

private:
    explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

//! A temporary folder (mode 0700), removed with its contents when dropped.
class TempDir {
public:
    static Result<TempDir> create(const std::filesystem::path& parent, std::string_view prefix);
    static Result<TempDir> create_in_temp(std::string_view prefix);

    TempDir() = default;
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

//! For the end of the process, once no child writes any more: every TempFile
//! and TempDir still alive (those of workers left running) is removed, and none
//! is made from now on. Returns how many were removed.
std::size_t remove_live_temporaries_for_exit();

//! The system temporary folder ($TMPDIR or /tmp).
std::filesystem::path system_temp_dir();

}  // namespace orvane
