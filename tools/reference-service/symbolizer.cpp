// SPDX-License-Identifier: MIT
#include "tools/reference-service/symbolizer.h"

#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cxxabi.h>

namespace ost::reference {
namespace {

// The bounds of what is remembered: a page of many stacks costs at most
// this many lookups' worth of memory.
constexpr size_t kRememberedModules = 256;
constexpr size_t kRememberedFrames = 65536;

// Only lowercase hex with an even length of 4 to 128 passes, so the path findFile builds from the
// id holds nothing but hex digits.
bool HexBuildId(const std::string& id) {
  if (id.size() < 4 || id.size() > 128 || id.size() % 2) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool Readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// A debug file from the debuginfod servers of DEBUGINFOD_URLS, through the
// system's client library when it is installed; "" otherwise.
std::string FromDebuginfod(const std::string& buildId) {
  const char* urls = getenv("DEBUGINFOD_URLS");
  if (!urls || !*urls) return "";
  // Static: the library is opened once per process, and a failed open stays remembered as null.
  static void* library = dlopen("libdebuginfod.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return "";
  using Begin = void* (*)();
  using Find = int (*)(void*, const unsigned char*, int, char**);
  using End = void (*)(void*);
  auto begin = reinterpret_cast<Begin>(dlsym(library, "debuginfod_begin"));
  auto find = reinterpret_cast<Find>(dlsym(library, "debuginfod_find_debuginfo"));
  auto end = reinterpret_cast<End>(dlsym(library, "debuginfod_end"));
  if (!begin || !find || !end) return "";
  void* client = begin();
  if (!client) return "";
  char* path = nullptr;
  // A length of 0: the id is given as hex text.
  int fd = find(client, reinterpret_cast<const unsigned char*>(buildId.c_str()), 0, &path);
  std::string found = fd >= 0 && path ? path : "";
  // Only the path is kept; the descriptor the client opened is closed here.
  if (fd >= 0) close(fd);
  free(path);
  end(client);
  return found;
}

const Dwfl_Callbacks kOffline = {
    dwfl_build_id_find_elf,
    dwfl_standard_find_debuginfo,
    dwfl_offline_section_address,
    nullptr,
};

// Falls back to the raw name when demangling fails, and cuts off a symbol version suffix that
// starts at '@'.
std::string Demangled(const char* name) {
  int status = -1;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = status == 0 && plain ? plain : name;
  free(plain);
  return result.substr(0, result.find('@'));
}

}  // namespace

// Owns its Dwfl session; `module` stays null when no usable file with the right build id was
// found, and such entries are cached too.
struct Symbolizer::Module {
  Dwfl* dwfl = nullptr;
  Dwfl_Module* module = nullptr;
  Dwarf_Addr bias = 0;
  ~Module() {
    if (dwfl) dwfl_end(dwfl);
  }
};

Symbolizer::Symbolizer(std::vector<std::string> debugFolders) : folders_(std::move(debugFolders)) {
  // Appended last, so the operator's folders are searched first.
  folders_.push_back("/usr/lib/debug");
}

Symbolizer::~Symbolizer() = default;

std::string Symbolizer::findFile(const std::string& buildId) {
  // For id "abcdef12" this is .build-id/ab/cdef12, tried with ".debug" and then bare in each
  // folder in order; debuginfod is asked only when none is readable.
  std::string tail = ".build-id/" + buildId.substr(0, 2) + "/" + buildId.substr(2);
  for (const std::string& folder : folders_) {
    for (const char* suffix : {".debug", ""}) {
      std::string path = folder + "/" + tail + suffix;
      if (Readable(path)) return path;
    }
  }
  return FromDebuginfod(buildId);
}

Symbolizer::Module* Symbolizer::moduleFor(const std::string& buildId) {
  auto known = modules_.find(buildId);
  if (known != modules_.end()) return known->second.get();
  // At the bound the whole cache is dropped, not just the oldest entry.
  if (modules_.size() >= kRememberedModules) modules_.clear();
  auto module = std::make_unique<Module>();
  std::string path = findFile(buildId);
  if (!path.empty() && (module->dwfl = dwfl_begin(&kOffline))) {
    dwfl_report_begin(module->dwfl);
    module->module = dwfl_report_offline(module->dwfl, "module", path.c_str(), -1);
    dwfl_report_end(module->dwfl, nullptr, nullptr);
    // dwfl_module_getelf also gives the bias that lookUp adds to frame offsets; without the ELF
    // the module is unusable.
    if (module->module && !dwfl_module_getelf(module->module, &module->bias)) module->module = nullptr;
    // A file whose build id is another's is not the module's.
    const unsigned char* bits = nullptr;
    GElf_Addr where = 0;
    int length = module->module ? dwfl_module_build_id(module->module, &bits, &where) : 0;
    std::string id;
    static const char digits[] = "0123456789abcdef";
    // Hex-encodes the file's build id in the same lowercase form HexBuildId accepts, so the two
    // compare as text.
    for (int i = 0; i < length; ++i) {
      id += digits[bits[i] >> 4];
      id += digits[bits[i] & 15];
    }
    // A mismatched file is remembered as not found, so it is not searched again.
    if (id != buildId) module->module = nullptr;
  }
  return modules_.emplace(buildId, std::move(module)).first->second.get();
}

Symbolized Symbolizer::lookUp(const StackFrame& frame) {
  // Ids that fail the check return empty without taking the lock or filling the cache.
  if (!HexBuildId(frame.buildId)) return {};
  std::lock_guard lock(mutex_);
  auto key = std::make_pair(frame.buildId, frame.offset);
  if (auto known = found_.find(key); known != found_.end()) return known->second;
  if (found_.size() >= kRememberedFrames) found_.clear();
  Symbolized result;
  Module* module = moduleFor(frame.buildId);
  if (module && module->module) {
    // Frame offsets are relative to the module; adding the bias maps them into the addresses
    // libdwfl uses.
    Dwarf_Addr address = frame.offset + module->bias;
    GElf_Off within = 0;
    GElf_Sym symbol;
    if (const char* name = dwfl_module_addrinfo(module->module, address, &within, &symbol, nullptr, nullptr, nullptr))
      result.function = Demangled(name);
    if (Dwfl_Line* line = dwfl_module_getsrc(module->module, address)) {
      int number = 0;
      if (const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr))
        result.source = std::string(file) + ":" + std::to_string(number);
    }
  }
  // Empty results are remembered as well, so a frame without symbols costs one search.
  found_.emplace(key, result);
  return result;
}

StackFrame WithSymbols(StackFrame frame, Symbolizer* symbolizer, std::string* source) {
  // Frames with no symbolizer or no module come back unchanged, and `source` is left untouched.
  if (!symbolizer || frame.module.empty()) return frame;
  Symbolized found = symbolizer->lookUp(frame);
  // A name the crashed machine already gave wins; `source` is always overwritten, possibly with
  // "".
  if (frame.function.empty()) frame.function = found.function;
  if (source) *source = found.source;
  return frame;
}

}  // namespace ost::reference
