// SPDX-License-Identifier: MIT
#pragma once
// The owner of one memory map: unmaps it on destruction. Move-only. Plain
// POSIX; any thread.

#include <sys/mman.h>

#include <cstddef>
#include <utility>

namespace ost {

class ScopedMap {
 public:
  ScopedMap() = default;
  // Takes a mapping mmap gave; MAP_FAILED or null leaves the owner empty.
  ScopedMap(void* data, size_t size) { reset(data, size); }
  ~ScopedMap() { reset(); }
  ScopedMap(ScopedMap&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  ScopedMap& operator=(ScopedMap&& other) noexcept {
    if (this != &other) {
      reset();
      std::swap(data_, other.data_);
      std::swap(size_, other.size_);
    }
    return *this;
  }
  ScopedMap(const ScopedMap&) = delete;
  ScopedMap& operator=(const ScopedMap&) = delete;

  // `size` bytes of `fd` from its start, read-only and private to this
  // process; an empty owner when the map fails.
  static ScopedMap MapReadOnly(int fd, size_t size) {
    return ScopedMap(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0), size);
  }

  const void* data() const { return data_; }
  size_t size() const { return size_; }
  bool valid() const { return data_ != nullptr; }

  void reset(void* data = nullptr, size_t size = 0) {
    if (data_) munmap(data_, size_);
    bool mapped = data && data != MAP_FAILED;
    data_ = mapped ? data : nullptr;
    size_ = mapped ? size : 0;
  }
  // Hands the mapping back unfreed; the caller unmaps it.
  void* release() {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace ost
