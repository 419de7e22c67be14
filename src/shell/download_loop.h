// The transfers of download_file: one worker thread runs all of them on one libcurl multi handle
// and writes each body to a hidden temporary beside its reserved final name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/downloads.h"

namespace vesk {

// One request: a single hop. Redirects are not followed; they come back as Redirect so that the
// caller can check the next address, decide on its cookies and send a new request.
struct FetchRequest {
  std::string url;            // absolute http(s), normalized (core/download_address.h)
  std::string cookie_header;  // the Cookie header's value for exactly this address; "" for none
  std::string user_agent;
  std::string proxy;          // "" for none
  bool verify_tls = true;
  std::string directory;      // where the file goes ...
  std::string name;           // ... and the single name it is saved under (or the next free one)
  DownloadLimits limits;
};

struct FetchResult {
  enum class Kind { Saved, Redirect, Failed };
  Kind kind = Kind::Failed;
  // Saved: the path of the file; Redirect: the Location header's value as sent (relative or
  // absolute, not yet checked); Failed: the error text.
  std::string text;
  // Failed: whether the user is shown the failure toast (not for a file that could not be made).
  bool toast = true;
  // The Set-Cookie values of the final response head of this hop (a bounded number), for the
  // session's store.
  std::vector<std::string> set_cookies;
};

// Queues `request` on the download thread (started on first use). `done` runs once on the main
// thread with the outcome, unless the downloads are abandoned first. Any thread.
void start_fetch(FetchRequest request, std::function<void(FetchResult)> done);

// Bytes received and announced over the running transfers whose size the server announced.
struct FetchProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};
FetchProgress fetch_progress();

// Stops every transfer for good and removes its temporary and its still-empty reservation at
// once, before the process ends or replaces its image. No `done` runs after this; later
// start_fetch calls are dropped. Any thread.
void abandon_fetches();

}  // namespace vesk
