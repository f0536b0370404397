// SPDX-License-Identifier: MIT
#pragma once
// Ending the companion. Any thread.

#include <string>

namespace ost {

// Ends the process with `status` at once, without running exit handlers or
// static destructors: worker threads (the HTTP session's, the parent
// watch's) may still be using state those would tear down. Nothing is
// buffered that could be lost: the companion writes nothing to its output,
// and every queue write is flushed to disk before it returns. Files marked
// with RemoveFileAtEnd and folders marked with RemoveFolderAtEnd are
// deleted first.
[[noreturn]] void EndProcess(int status);

// Marks `path` to be deleted by EndProcess: a file that must not outlive the
// process (a voice note being recorded). KeepFileAtEnd takes the mark off
// again once the file's owner has dealt with it.
void RemoveFileAtEnd(const std::string& path);
void KeepFileAtEnd(const std::string& path);

// Marks the folder `path` to be deleted by EndProcess with everything in it
// (links are removed, never followed): the companion's private folder of
// this run.
void RemoveFolderAtEnd(const std::string& path);

}  // namespace ost
