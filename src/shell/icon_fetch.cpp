// In-memory icon fetch over libcurl (one easy handle a hop) and GdkPixbuf decoding.

#include "shell/icon_fetch.h"

#include <curl/curl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "core/notification_icon.h"
#include "shell/gref.h"
#include "shell/main_thread.h"
#include "shell/session_request.h"

namespace vesk {
namespace {

// Connecting may take at most this long, within the hop's deadline.
constexpr long kConnectTimeoutMs = 2000;

// Collects one response in memory: the body, the Location of the most recent head, and whether the
// body was cut off for crossing kMaxIconBytes.
struct Transfer {
  std::string body;
  std::string location;
  bool too_large = false;
};

// The size is checked before appending, so a chunk that would cross the limit is dropped whole and
// the body never exceeds kMaxIconBytes; returning 0 instead of `bytes` makes curl abort the
// transfer with a write error.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (t->body.size() + bytes > kMaxIconBytes) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, bytes);
  return bytes;
}

// True when the line starts with `name` followed directly by ':', ignoring case in the line only,
// so `name` must be lowercase. For example, "Location: /a.png" matches "location", but a bare
// "location" without a colon fails the size check.
bool header_is(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return std::equal(name.begin(), name.end(), line.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
}

// Keeps the Location of the last response head (an interim 100 Continue starts a new one).
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  // A status line opens a new head, so a Location left from an earlier head (such as an interim
  // 100 Continue) is dropped.
  if (line.rfind("HTTP/", 0) == 0) {
    t->location.clear();
  } else if (header_is(line, "location")) {
    // Removes the header name and colon, then trims leading blanks and the trailing CR/LF and
    // spaces, leaving only the address.
    line.remove_prefix(std::strlen("location:"));
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    t->location = std::string(line);
  }
  // Always returns the full byte count, so no header line ever aborts the transfer.
  return bytes;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Makes exactly one request and never follows a redirect itself. Any failure returns the
// default-constructed result. The time left until the deadline becomes the whole transfer's
// time-out, and connecting gets the smaller of 2000 ms and that time; with 500 ms left, both
// limits are 500 ms.
IconFetchResult run_hop(const IconFetchRequest& r) {
  IconFetchResult result;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(r.deadline - std::chrono::steady_clock::now());
  // The deadline has already passed, so nothing is sent.
  if (left.count() <= 0) return result;
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return result;
  CURL* h = easy.get();
  Transfer transfer;
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, "Accept: image/png,image/jpeg;q=0.9,image/*;q=0.5"));
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as a Redirect result carrying its Location, instead of being followed
  // inside this hop.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // An empty string lets curl offer every encoding it supports and decode the body before on_body
  // sees it.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  apply_session_options(h, r.user_agent, r.cookie_header, r.proxy, r.verify_tls);
  // This stops a body early when its announced length is already too large; on_body enforces the
  // same limit for bodies that announce no length.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxIconBytes));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(kConnectTimeoutMs, static_cast<long>(left.count())));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  // A curl error, a time-out or a body cut off for its size all end in the empty result.
  if (curl_easy_perform(h) != CURLE_OK || transfer.too_large) return result;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A redirect status without a Location header counts as a failure.
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    if (transfer.location.empty()) return result;
    result.kind = IconFetchResult::Kind::Redirect;
    result.location = std::move(transfer.location);
    return result;
  }
  if (status < 200 || status > 299) return result;
  std::optional<NotificationImage> image = decode_icon_image(transfer.body);
  if (!image) return result;
  result.kind = IconFetchResult::Kind::Image;
  result.image = std::move(*image);
  return result;
}

}  // namespace

// The header is read first, so an image whose stated dimensions are too large never reaches a
// decoder, and the loader is fixed to the format the header names.
std::optional<NotificationImage> decode_icon_image(std::string_view bytes) {
  const std::optional<IconImageHeader> header = read_icon_header(bytes);
  if (!header || header->width > kMaxIconSide || header->height > kMaxIconSide) return std::nullopt;
  GError* raw_error = nullptr;
  GRef<GdkPixbufLoader> loader = GRef<GdkPixbufLoader>::adopt(
      gdk_pixbuf_loader_new_with_type(header->format == IconFormat::Png ? "png" : "jpeg", &raw_error));
  if (!loader) {
    g_clear_error(&raw_error);
    return std::nullopt;
  }
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                               bytes.size(), &raw_error);
  g_clear_error(&raw_error);
  // The loader is closed even after a failed write; its error is collected only when the write
  // itself succeeded.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw_error : nullptr);
  g_clear_error(&raw_error);
  // The loader owns this pixbuf and keeps it alive; the oriented copy is a new reference that
  // `pixbuf` adopts.
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (decoded == nullptr) return std::nullopt;
  GRef<GdkPixbuf> pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_apply_embedded_orientation(decoded));
  if (!pixbuf) return std::nullopt;
  int width = gdk_pixbuf_get_width(pixbuf.get());
  int height = gdk_pixbuf_get_height(pixbuf.get());
  // The dimensions are checked again on the decoded image, because they need not agree with the
  // header.
  if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kMaxIconSide ||
      static_cast<std::uint32_t>(height) > kMaxIconSide)
    return std::nullopt;
  constexpr int side = static_cast<int>(kShownIconSide);
  // The image is shrunk to fit kShownIconSide while keeping its aspect ratio. With side S, a 4S×2S
  // image gets scale min(0.25, 0.5) = 0.25 and becomes S×S/2; the max(1, …) keeps a very thin
  // image at least one pixel wide and tall.
  if (width > side || height > side) {
    const double scale = std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
    width = std::max(1, static_cast<int>(width * scale));
    height = std::max(1, static_cast<int>(height * scale));
    pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(pixbuf.get(), width, height, GDK_INTERP_BILINEAR));
    if (!pixbuf) return std::nullopt;
  }
  // Only 8-bit samples are accepted, because the rows are copied as plain bytes.
  if (gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) return std::nullopt;
  NotificationImage image;
  image.width = width;
  image.height = height;
  image.channels = gdk_pixbuf_get_n_channels(pixbuf.get());
  image.has_alpha = gdk_pixbuf_get_has_alpha(pixbuf.get()) != FALSE;
  // Rows without the decoder's padding.
  image.rowstride = width * image.channels;
  const int source_stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  image.pixels.reserve(static_cast<std::size_t>(image.rowstride) * static_cast<std::size_t>(height));
  // Each row copies only width×channels bytes from its padded source row; the last row of a pixbuf
  // may carry no padding, so nothing is read past it.
  for (int y = 0; y < height; ++y)
    image.pixels.append(reinterpret_cast<const char*>(pixels) + static_cast<std::ptrdiff_t>(y) * source_stride,
                        static_cast<std::size_t>(image.rowstride));
  return image;
}

// The hop runs on a task thread, and `done` gets its result on the main thread.
void fetch_icon(IconFetchRequest request, std::function<void(IconFetchResult)> done) {
  run_task([request = std::move(request), done = std::move(done)]() mutable {
    auto result = std::make_shared<IconFetchResult>(run_hop(request));
    run_on_main([result, done = std::move(done)] { done(std::move(*result)); });
  });
}

void decode_icon(std::string bytes, std::function<void(std::optional<NotificationImage>)> done) {
  run_task([bytes = std::move(bytes), done = std::move(done)]() mutable {
    auto image = std::make_shared<std::optional<NotificationImage>>(decode_icon_image(bytes));
    bytes.clear();
    run_on_main([image, done = std::move(done)] { done(std::move(*image)); });
  });
}

}  // namespace vesk
