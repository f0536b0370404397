// SPDX-License-Identifier: MIT
#include "localization/unicode_module.h"

#include <atomic>

#include "localization/unicode_engine.h"
#include "platform/module_loader.h"

namespace ost::l10n {
namespace {

ModuleLoader& Module() {
  // Never destroyed: lookups on other threads may still use the module while
  // the process ends.
  static ModuleLoader* module = new ModuleLoader(InstalledModulePath("libost_unicode.so"));
  return *module;
}

// Set once, by the first successful load; read without a lock after that.
std::atomic<const UnicodeEngine*> g_engine{nullptr};

}  // namespace

void BindUnicodeModule() { Module(); }

const UnicodeEngine* Unicode() {
  if (const UnicodeEngine* engine = g_engine.load(std::memory_order_acquire)) return engine;
  auto factory = reinterpret_cast<UnicodeEngineFactory>(Module().symbol(kUnicodeEngineFactory));
  const UnicodeEngine* engine = factory ? factory() : nullptr;
  // Racing first calls get the same engine from the module: either store is
  // right.
  if (engine) g_engine.store(engine, std::memory_order_release);
  return engine;
}

}  // namespace ost::l10n
