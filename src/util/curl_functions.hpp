// libcurl, opened at the first HTTP request or URL that needs it.
#pragma once

#include "util/result.hpp"
#include "util/shared_library.hpp"

#include <curl/curl.h>

namespace orvane {

#define ORVANE_CURL_FUNCTIONS(F)                                                                                      \
    F(curl_global_init) F(curl_easy_init) F(curl_easy_setopt) F(curl_easy_getinfo) F(curl_easy_cleanup)              \
    F(curl_easy_strerror) F(curl_slist_append) F(curl_slist_free_all) F(curl_multi_init) F(curl_multi_add_handle)  \
    F(curl_multi_remove_handle) F(curl_multi_cleanup) F(curl_multi_perform) F(curl_multi_poll)                     \
    F(curl_multi_wakeup) F(curl_multi_info_read) F(curl_mime_init) F(curl_mime_addpart) F(curl_mime_name)          \
    F(curl_mime_filedata) F(curl_mime_data) F(curl_mime_filename) F(curl_mime_type) F(curl_mime_free) F(curl_url)  \
    F(curl_url_set) F(curl_url_get) F(curl_url_cleanup) F(curl_url_strerror) F(curl_free)

//! The libcurl functions the program calls, named as the library names them.
struct CurlFunctions {
    ORVANE_CURL_FUNCTIONS(ORVANE_FUNCTION_SLOT)
};

//! The soname opened.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

//! libcurl, opened and set up on the first call; every later call returns the same table.
[[nodiscard]] Result<const CurlFunctions*> curl_functions();

//! The table, once `curl_functions()` has loaded it.
inline const CurlFunctions& loaded_curl() { return **curl_functions(); }

}  // namespace orvane
