// SPDX-License-Identifier: MIT
#include "tools/reference-service/receipt_log.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

namespace ost::reference {
namespace {

// An escape is at most 6 bytes for 1 byte of text; the rest of the line
// (words, id, time, size) stays well under 256 bytes.
static_assert(256 + 6 * (kReceiptTypeBytes + 2 * kReceiptTextBytes) + 3 * 8 < kMaxReceiptLineBytes);

// How long a stopping writer waits for its output to take a line.
constexpr int kLastWriteMs = 200;

void AppendEscape(std::string& out, unsigned code) {
  char escape[8];
  snprintf(escape, sizeof escape, "\\u%04x", code);
  out += escape;
}

// The first `maxBytes` of `text` (UTF-8), cut at a character boundary, in
// quotes, with nothing left in it that a terminal or a line reader takes for
// a control: C0, DEL and C1 characters are escaped.
std::string Quoted(std::string_view text, size_t maxBytes, bool cut) {
  if (text.size() > maxBytes) {
    cut = true;
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    text = text.substr(0, end);
  }
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      AppendEscape(out, c);
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      AppendEscape(out, next);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (cut) out += "…";
  return out + "\"";
}

}  // namespace

std::string ReceiptLine(const Receipt& receipt) {
  char head[160];
  snprintf(head, sizeof head, "%s %.40s at=%.6f bytes=%zu", receipt.isNew ? "stored" : "repeat", receipt.id.c_str(),
           receipt.receivedAt, receipt.bytes);
  return std::string(head) + " type=" + Quoted(receipt.type, kReceiptTypeBytes, false) +
         " description=" + Quoted(receipt.description, kReceiptTextBytes, receipt.descriptionCut) +
         " diagnostics=" + Quoted(receipt.diagnostics, kReceiptTextBytes, receipt.diagnosticsCut);
}

ReceiptWriter::ReceiptWriter(int fd, size_t queued) : fd_(fd), queued_(queued), thread_([this] { run(); }) {}

ReceiptWriter::~ReceiptWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ReceiptWriter::post(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (lines_.size() >= queued_) {
      ++dropped_;
      return;
    }
    lines_.push_back(std::move(line));
  }
  wake_.notify_one();
}

void ReceiptWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !lines_.empty() || dropped_ > 0; });
    std::string text;
    if (dropped_ > 0 && lines_.size() < queued_) {
      text = "(" + std::to_string(dropped_) + " receipt lines dropped: the output was not read)\n";
      dropped_ = 0;
    } else if (!lines_.empty()) {
      text = std::move(lines_.front()) + "\n";
      lines_.pop_front();
    } else {
      return;  // stopping, and nothing left to write
    }
    lock.unlock();
    bool written = writeAll(text);
    lock.lock();
    // Output that no longer takes anything while stopping gets nothing more.
    if (!written && stopping_) return;
  }
}

bool ReceiptWriter::writeAll(std::string_view text) {
  while (!text.empty()) {
    // Waiting for room first keeps the write itself from blocking on a pipe
    // nobody reads: a pipe with room takes a line this short whole.
    pollfd p{fd_, POLLOUT, 0};
    int ready = poll(&p, 1, kLastWriteMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      continue;
    }
    if (ready < 0 || (p.revents & (POLLERR | POLLNVAL))) return false;
    ssize_t n = write(fd_, text.data(), text.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace ost::reference
