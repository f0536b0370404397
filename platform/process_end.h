#pragma once
// Ending the companion. Any thread.

namespace ost {

// Ends the process with `status` at once, without running exit handlers or
// static destructors: worker threads (the HTTP session's, the parent
// watch's) may still be using state those would tear down. Nothing is
// buffered that could be lost: the companion writes nothing to its output,
// and every queue write is flushed to disk before it returns.
[[noreturn]] void EndProcess(int status);

}  // namespace ost
