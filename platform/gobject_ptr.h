// SPDX-License-Identifier: MIT
#pragma once
// The owner of one GObject reference (see platform/owned.h). Only for the
// modules that link GObject (the toolkit adapters and their tests).
//
//   GObjectPtr<GMenu> menu(g_menu_new());          // takes the new reference
//   GObjectPtr<T> kept(T_CAST(g_object_ref(obj))); // keeps a borrowed one

#include <glib-object.h>

#include "platform/owned.h"

namespace ost {

template <typename T>
using GObjectPtr = Owned<T, g_object_unref>;

}  // namespace ost
