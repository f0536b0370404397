// SPDX-License-Identifier: MIT
#include "platform/read_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include "platform/scoped_fd.h"

namespace ost {

std::unique_ptr<ReadSource> ReadSource::Create(int fd, std::function<void()> handler) {
  std::unique_ptr<ReadSource> source(new ReadSource(std::move(handler)));
  // At end of file on a pipe the source fires with G_IO_HUP alone; the
  // handler's read then returns 0 and the handler cancels, so it cannot spin.
  source->id_ = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                              reinterpret_cast<GUnixFDSourceFunc>(&ReadSource::Dispatch), source.get());
  return source;
}

ReadSource::~ReadSource() { cancel(); }

void ReadSource::cancel() {
  if (id_ != 0) {
    g_source_remove(id_);
    id_ = 0;
  }
}

int ReadSource::Dispatch(int, unsigned, void* data) {
  auto* self = static_cast<ReadSource*>(data);
  try {
    self->handler_();
  } catch (...) {
  }
  // The handler may have cancelled; its source is then already removed.
  return self->id_ != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    ScopedFd opened(open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
    // The lowest free number is taken: usually `fd` itself, which stays open.
    if (opened.get() == fd) opened.release();
    else if (opened.valid()) dup2(opened.get(), fd);
  }
}

}  // namespace ost
