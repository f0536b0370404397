#pragma once
// Whether WebKit's web process sandbox can work here. It needs bubblewrap
// and user namespaces; where those are missing the UI process aborts when
// the web process starts, so the sandbox is turned off only when a probe
// shows it cannot be made.

namespace ost::feedback_ui {

// Runs bubblewrap once with the namespaces WebKit asks for. Main thread.
bool SandboxUsable();

}  // namespace ost::feedback_ui
