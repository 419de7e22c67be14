// Fetching one web address with libcurl and streaming its body into a new file of a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vesk {

// Where a download stopped; the caller decides what the user is told about each kind.
enum class DownloadFailure {
  Client,      // "Failed to build client: {}": no transfer could be set up
  InvalidUrl,  // "Invalid URL: {}": the address is not absolute; nothing was sent
  Request,     // no response head arrived: the client's own error text, unchanged
  Status,      // the final response is not 2xx: "HTTP status {code}"; no file was made
  CreateFile,  // "Failed to create file: {}" or "Invalid output path"
  ReadBody,    // "Failed to get chunk: {}": the body broke off; the partial file is removed
  WriteBody,   // "Failed to write chunk: {}": the file could not take the body; it is removed
};

struct DownloadError {
  DownloadFailure kind;
  std::string message;
};

// The path of the saved file, or why there is none.
struct DownloadOutcome {
  std::string path;
  std::optional<DownloadError> error;

  bool ok() const { return !error.has_value(); }
};

// Bytes of the body written so far, and the size the server announced (if it did). Called on
// the downloading thread after each chunk.
using DownloadProgressFn = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// GETs `url` (http or https only; redirects followed, up to 10) and saves the body as a new file
// `name` in `directory`, or under the next free name (report.pdf, report-1.pdf, ...). The file is
// created exclusively once a 2xx response head has arrived, so two downloads never share a file
// and a failed request or an error status leaves nothing behind; each chunk is written to it as
// it arrives, never collected in memory. No time-out, no cookies, no added headers; certificates
// are checked. Blocks the calling thread until the transfer ends: call it from a task.
DownloadOutcome http_download(const std::string& url, const std::string& directory, const std::string& name,
                              const DownloadProgressFn& progress = {});

// "Invalid URL: {}" unless `url` parses as an absolute address. Used by http_download before
// anything is sent or created.
std::optional<std::string> check_absolute_url(const std::string& url);

}  // namespace vesk
