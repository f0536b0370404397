// SPDX-License-Identifier: MIT
#pragma once
// The one owner for a pointer-shaped C handle: a std::unique_ptr whose
// deleter is the library's own free function. Move-only; reset() and the
// destructor free, release() hands the handle back without freeing it.
//
//   using ScopedEasy = Owned<CURL, curl_easy_cleanup>;
//
// Each kind of handle names its owners once, beside its library: GLib in
// platform/glib_owned.h, GObject in platform/gobject_ptr.h, GStreamer in
// feedback/ui/voice/gst_owned.h, curl in platform/http_curl_transfer.h.
// A descriptor is a ScopedFd and a memory map a ScopedMap.

#include <memory>

namespace ost {

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

template <typename T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace ost
