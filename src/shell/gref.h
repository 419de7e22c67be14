// Owning smart pointers for GObject and GLib values.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace vesk {

// Holds one reference of a GObject. adopt() takes over a reference the caller owns
// (a "transfer full" return); ref() adds one; sink() takes a floating reference.
template <typename T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* p) { return GRef(p); }
  static GRef ref(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  static GRef sink(T* p) { return GRef(p ? static_cast<T*>(g_object_ref_sink(p)) : nullptr); }

  GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }

  T* get() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit GRef(T* p) : p_(p) {}
  T* p_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

}  // namespace vesk
