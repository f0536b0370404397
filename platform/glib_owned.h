// SPDX-License-Identifier: MIT
#pragma once
// Owners of plain GLib handles (see platform/owned.h). Any thread that may
// use the handle itself.

#include <glib.h>

#include "platform/owned.h"

namespace ost {

// A string or block from g_malloc (g_strdup, g_base64_encode, ...).
using GCharsPtr = Owned<char, g_free>;
using GErrorPtr = Owned<GError, g_error_free>;
using GVariantPtr = Owned<GVariant, g_variant_unref>;
using GUriPtr = Owned<GUri, g_uri_unref>;
using GDateTimePtr = Owned<GDateTime, g_date_time_unref>;
using GMarkupParseContextPtr = Owned<GMarkupParseContext, g_markup_parse_context_free>;
using GMainLoopPtr = Owned<GMainLoop, g_main_loop_unref>;
using GPtrArrayPtr = Owned<GPtrArray, g_ptr_array_unref>;
// A list whose elements are not owned (g_list_free leaves them alone).
using GListPtr = Owned<GList, g_list_free>;

}  // namespace ost
