// SPDX-License-Identifier: MIT
#pragma once
// Whether closing the feedback form ends the process. Its own header so that
// callers of the form's entry points need not parse the host and its JSON
// library.

namespace ost {

enum class QuitWhenClosed { No, Yes };

}  // namespace ost
