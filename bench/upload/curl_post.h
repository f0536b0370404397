// SPDX-License-Identifier: MIT
// The floor of an upload: one HTTPS POST with libcurl's easy interface,
// TLS verification on against `caFile`, nothing else. A handle kept between
// posts keeps its connection, as a session does.
#pragma once

#include <curl/curl.h>

#include <string>

namespace bench {

class CurlPost {
 public:
  CurlPost() : handle_(curl_easy_init()) {}
  ~CurlPost() { curl_easy_cleanup(handle_); }
  CurlPost(const CurlPost&) = delete;
  CurlPost& operator=(const CurlPost&) = delete;

  // The reply's HTTP status; 0 when the transfer failed.
  long post(const std::string& url, const std::string& caFile, const std::string& body) {
    reply_.clear();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    if (!caFile.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &CurlPost::Collect);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &reply_);
    long status = 0;
    if (curl_easy_perform(handle_) == CURLE_OK) curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    return status;
  }

  const std::string& reply() const { return reply_; }

 private:
  static size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }

  CURL* handle_;
  std::string reply_;
};

}  // namespace bench
