// SPDX-License-Identifier: MIT
#pragma once
// Owners of GStreamer handles (see platform/owned.h). Only for the modules
// that link GStreamer (the voice recorder and its tests).

#include <gst/gst.h>

#include "platform/owned.h"

namespace ost {

// One reference of a GstObject: a pipeline, an element, a pad, a bus.
template <typename T>
using GstObjectPtr = Owned<T, gst_object_unref>;
using GstCapsPtr = Owned<GstCaps, gst_caps_unref>;
using GstMessagePtr = Owned<GstMessage, gst_message_unref>;

}  // namespace ost
