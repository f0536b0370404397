// SPDX-License-Identifier: MIT
#include "reports/stack_record.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

namespace ost {
namespace {

using nlohmann::json;

std::string Hex(uint64_t value) {
  char text[2 + 16];
  // Eighteen bytes hold the at most 16 hex digits of any 64-bit value, so to_chars cannot fail.
  // Its digits are lower case without leading zeros, so 0 gives "0x0".
  auto [end, error] = std::to_chars(text, text + sizeof text, value, 16);
  (void)error;
  return "0x" + std::string(text, end);
}

std::optional<uint64_t> FromHex(const std::string& text) {
  // Only "0x" followed by 1 to 16 hex digits, all consumed by from_chars, is accepted. "0x",
  // "0x12g" and a bare number are refused.
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || text[1] != 'x') return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Produces compact text that keeps non-ASCII characters as UTF-8. Invalid UTF-8 becomes U+FFFD
// instead of making dump throw.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Cut to the name limit, never inside a UTF-8 sequence.
std::string CutValid(const std::string& text) {
  if (text.size() <= kStackNameLimit) return text;
  size_t end = kStackNameLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// A name as the record keeps it: bytes that are not UTF-8 replaced by
// U+FFFD before the cut, so that what is written reads back the same.
std::string Cut(const std::string& text) {
  // The first cut bounds the work. Replacing invalid bytes with U+FFFD can lengthen the text past
  // the limit, so it is cut again once it is valid.
  std::string valid = json::parse(Dump(json(CutValid(text))), nullptr, false).get<std::string>();
  return CutValid(valid);
}

json FrameJson(const StackFrame& frame) {
  json out = json::object();
  if (frame.module.empty()) {
    // A frame without a module writes its value under "address". ReadFrame chooses the key the
    // same way, from whether "module" was read.
    out["address"] = Hex(frame.offset);
  } else {
    out["module"] = Cut(frame.module);
    if (!frame.buildId.empty()) out["buildId"] = Cut(frame.buildId);
    out["offset"] = Hex(frame.offset);
  }
  if (!frame.function.empty()) out["function"] = Cut(frame.function);
  return out;
}

json ThreadJson(const StackThread& thread) {
  json frames = json::array();
  // Frames past kStackFrameLimit are left out here; WriteStackRecord counts them as truncation.
  for (size_t i = 0; i < thread.frames.size() && i < kStackFrameLimit; ++i) frames.push_back(FrameJson(thread.frames[i]));
  return {{"name", Cut(thread.name)}, {"crashed", thread.crashed}, {"frames", std::move(frames)}};
}

const json* Member(const json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// An optional string member: false when present and not a string.
bool OptionalString(const json& object, const char* name, std::string& out) {
  const json* value = Member(object, name);
  if (!value) return true;
  if (!value->is_string()) return false;
  // No U+FFFD pass is needed here, because a string the parser accepted is already UTF-8.
  out = CutValid(value->get<std::string>());
  return true;
}

bool OptionalHex(const json& object, const char* name, uint64_t& out) {
  const json* value = Member(object, name);
  if (!value) return true;
  // Addresses and offsets must be hex strings; a JSON number in their place fails the read.
  if (!value->is_string()) return false;
  auto number = FromHex(value->get<std::string>());
  if (!number) return false;
  out = *number;
  return true;
}

bool OptionalInt(const json& object, const char* name, int& out) {
  const json* value = Member(object, name);
  if (!value) return true;
  // Only integer JSON numbers within int's range pass. A value such as 11.0 or 2^40 fails the
  // whole record.
  if (!value->is_number_integer()) return false;
  auto number = value->get<int64_t>();
  if (number < INT32_MIN || number > INT32_MAX) return false;
  out = static_cast<int>(number);
  return true;
}

std::optional<StackFrame> ReadFrame(const json& value) {
  if (!value.is_object()) return std::nullopt;
  StackFrame frame;
  if (!OptionalString(value, "module", frame.module) || !OptionalString(value, "buildId", frame.buildId) ||
      !OptionalString(value, "function", frame.function))
    return std::nullopt;
  // The key follows the module just read, so an "offset" on a frame without a module is ignored
  // like any unknown member.
  if (!OptionalHex(value, frame.module.empty() ? "address" : "offset", frame.offset)) return std::nullopt;
  return frame;
}

std::optional<StackThread> ReadThread(const json& value, bool& truncated) {
  if (!value.is_object()) return std::nullopt;
  StackThread thread;
  if (!OptionalString(value, "name", thread.name)) return std::nullopt;
  if (const json* crashed = Member(value, "crashed")) {
    if (!crashed->is_boolean()) return std::nullopt;
    thread.crashed = crashed->get<bool>();
  }
  const json* frames = Member(value, "frames");
  if (frames) {
    if (!frames->is_array()) return std::nullopt;
    for (const json& item : *frames) {
      // Frames past the limit are dropped rather than failing the read, and they flag the record
      // through the truncated reference.
      if (thread.frames.size() == kStackFrameLimit) {
        truncated = true;
        break;
      }
      auto frame = ReadFrame(item);
      if (!frame) return std::nullopt;
      thread.frames.push_back(std::move(*frame));
    }
  }
  return thread;
}

}  // namespace

std::string WriteStackRecord(const StackRecord& record) {
  // The crashed thread first, then the others in order.
  std::vector<const StackThread*> order;
  // Only the first crashed thread moves to the front. Any other crashed threads keep their places,
  // and without a crashed thread the record's order stands.
  for (const StackThread& thread : record.threads)
    if (thread.crashed && order.empty()) order.push_back(&thread);
  for (const StackThread& thread : record.threads)
    if (order.empty() || &thread != order.front()) order.push_back(&thread);
  bool truncated = record.truncated || order.size() > kStackThreadLimit;
  for (const StackThread* thread : order) truncated = truncated || thread->frames.size() > kStackFrameLimit;
  if (order.size() > kStackThreadLimit) order.resize(kStackThreadLimit);

  json head = {{"signal", record.signal}, {"code", record.code}, {"address", Hex(record.address)}};
  // What the threads may take: the limit less the head, the member names
  // and the brackets around them.
  std::vector<std::string> threads;
  for (const StackThread* thread : order) threads.push_back(Dump(ThreadJson(*thread)));
  // The size is measured with "truncated":true, which is one byte shorter than false, while
  // counting a comma for every thread, one more than is written. The two even out, so a total
  // within the limit means the written text fits too.
  auto total = [&](bool cut) {
    json whole = head;
    whole["truncated"] = cut;
    size_t size = Dump(whole).size() + std::string(",\"threads\":[]").size();
    for (const std::string& thread : threads) size += thread.size() + 1;
    return size;
  };
  // Threads leave from the end, so the first one, the crashed thread when there is one, is the
  // last to go.
  while (!threads.empty() && total(true) > kStackRecordLimit) {
    // A crashed thread alone that does not fit loses frames from the outer
    // end, the innermost kept.
    if (threads.size() == 1) {
      StackThread cut = *order.front();
      // The copy starts from the whole thread, so ThreadJson again keeps at most 64 frames. Each
      // pop drops the outermost frame, until the record fits or no frame is left.
      while (!cut.frames.empty() && Dump(ThreadJson(cut)).size() + total(true) - threads[0].size() > kStackRecordLimit)
        cut.frames.pop_back();
      threads[0] = Dump(ThreadJson(cut));
      truncated = true;
      break;
    }
    threads.pop_back();
    truncated = true;
  }
  json whole = head;
  whole["truncated"] = truncated;
  std::string text = Dump(whole);
  // The threads are spliced in as their own dumped text after the head's members, instead of being
  // serialized again inside one json object.
  text.pop_back();  // the closing brace
  text += ",\"threads\":[";
  for (size_t i = 0; i < threads.size(); ++i) {
    if (i) text += ',';
    text += threads[i];
  }
  text += "]}";
  return text;
}

std::optional<StackRecord> ReadStackRecord(std::string_view text) {
  if (text.size() > kStackRecordLimit) return std::nullopt;
  // With exceptions off, a parse error yields a discarded value; that is not an object, so the
  // text reads as nothing.
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (!value.is_object()) return std::nullopt;
  StackRecord record;
  if (!OptionalInt(value, "signal", record.signal) || !OptionalInt(value, "code", record.code) ||
      !OptionalHex(value, "address", record.address))
    return std::nullopt;
  if (const json* truncated = Member(value, "truncated")) {
    if (!truncated->is_boolean()) return std::nullopt;
    record.truncated = truncated->get<bool>();
  }
  const json* threads = Member(value, "threads");
  if (!threads || !threads->is_array()) return std::nullopt;
  for (const json& item : *threads) {
    if (record.threads.size() == kStackThreadLimit) {
      record.truncated = true;
      break;
    }
    // The record's truncated flag is passed by reference, so frames dropped in any thread mark the
    // whole record.
    auto thread = ReadThread(item, record.truncated);
    if (!thread) return std::nullopt;
    record.threads.push_back(std::move(*thread));
  }
  auto crashed = std::find_if(record.threads.begin(), record.threads.end(), [](const StackThread& t) { return t.crashed; });
  // The rotation moves the first crashed thread to the front and keeps the rest in order: A, B
  // (crashed), C become B, A, C.
  if (crashed != record.threads.end()) std::rotate(record.threads.begin(), crashed, crashed + 1);
  return record;
}

std::vector<std::string> TopFrames(const StackRecord& record, size_t count) {
  std::vector<std::string> lines;
  if (record.threads.empty() || !record.threads.front().crashed) return lines;
  const auto& frames = record.threads.front().frames;
  for (size_t i = 0; i < frames.size() && i < count; ++i) {
    const StackFrame& frame = frames[i];
    if (!frame.function.empty()) {
      lines.push_back(frame.function);
    } else if (!frame.module.empty()) {
      std::string_view module = frame.module;
      // With no '/', rfind gives npos and npos + 1 wraps to 0, so nothing is removed.
      // "/usr/lib/libc.so.6" becomes "libc.so.6", giving a line such as "libc.so.6+0x1139".
      module.remove_prefix(std::min(module.size(), module.rfind('/') + 1));
      lines.push_back(std::string(module) + "+" + Hex(frame.offset));
    } else {
      lines.push_back(Hex(frame.offset));
    }
  }
  return lines;
}

}  // namespace ost
