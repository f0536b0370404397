#pragma once
// The UI language of the process.

namespace ost {}

// Settles the UI language for the process; called once at start, before any
// user-visible string is made.
void OstConfigureLanguage();
