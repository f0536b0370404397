// SPDX-License-Identifier: MIT
#pragma once
// The line the service writes for each stored request, and the writer that
// puts those lines on its standard output without ever making a reply wait
// for them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace ost::reference {

// A receipt line is at most this long, newline included, whatever the
// request holds: short enough to go into a pipe in one piece.
inline constexpr size_t kMaxReceiptLineBytes = 4096;

struct Receipt {
  bool isNew = true;  // "stored", or "repeat" for a clientEventID seen before
  std::string id;
  double receivedAt = 0;  // seconds since 1970
  size_t bytes = 0;       // the size of the request's text
  // The request's members as decoded, or a prefix of them
  // (DecodeStringPrefix) with `…Cut` set when more followed.
  std::string_view type, description, diagnostics;
  bool descriptionCut = false, diagnosticsCut = false;
};

// How much of each member a receipt line carries (before escaping).
inline constexpr size_t kReceiptTypeBytes = 64;
inline constexpr size_t kReceiptTextBytes = 160;

// One line without its newline: `stored <id> at=<seconds> bytes=<n>
// type="…" description="…" diagnostics="…"`, the texts quoted with control
// characters (C0, DEL, C1), quotes and backslashes escaped, each cut at a
// character boundary to its share above, and "…" after a text that was cut.
std::string ReceiptLine(const Receipt& receipt);

// Writes lines to `fd` (not owned) on a thread of its own. Lines wait in a
// queue of at most `queued`; a line that finds the queue full is dropped and
// counted, and the count is written when there is room again. Thread-safe.
class ReceiptWriter {
 public:
  ReceiptWriter(int fd, size_t queued);
  // Writes what is queued while `fd` takes it, then ends the thread; gives
  // up on lines `fd` does not take within a moment.
  ~ReceiptWriter();
  ReceiptWriter(const ReceiptWriter&) = delete;
  ReceiptWriter& operator=(const ReceiptWriter&) = delete;

  // Queues `line` (without its newline). Never waits for `fd`.
  void post(std::string line);

 private:
  void run();
  // Writes all of `text`; false when `fd` failed or, once stopping, did not
  // take it in time.
  bool writeAll(std::string_view text);

  int fd_;
  size_t queued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> lines_;
  size_t dropped_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ost::reference
