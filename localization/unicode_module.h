// SPDX-License-Identifier: MIT
#pragma once
// The module that holds ICU for the localization library (see
// unicode_engine.h): bound at start, loaded only when first needed.

namespace ost::l10n {

// Binds the module file of this installation now, so that a package upgrade
// replacing it later cannot load another build's module into this process.
// Without it, the first use binds it. Nothing is loaded. Any thread.
void BindUnicodeModule();

}  // namespace ost::l10n
