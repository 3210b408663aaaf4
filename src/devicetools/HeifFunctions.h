#pragma once

#include "platform/SharedLibraryError.h"

#include <libheif/heif.h>

namespace zelm::devicetools {

// The libheif functions the HEIC conversion calls, typed from the headers it
// is compiled against. libheif is opened on the first conversion rather than
// linked, so the app does not map it and its codecs at start.
struct HeifFunctions {
    decltype(&::heif_context_alloc) heif_context_alloc = nullptr;
    decltype(&::heif_context_free) heif_context_free = nullptr;
    decltype(&::heif_context_read_from_memory_without_copy) heif_context_read_from_memory_without_copy = nullptr;
    decltype(&::heif_context_get_primary_image_handle) heif_context_get_primary_image_handle = nullptr;
    decltype(&::heif_image_handle_release) heif_image_handle_release = nullptr;
    decltype(&::heif_image_handle_get_width) heif_image_handle_get_width = nullptr;
    decltype(&::heif_image_handle_get_height) heif_image_handle_get_height = nullptr;
    decltype(&::heif_decode_image) heif_decode_image = nullptr;
    decltype(&::heif_image_release) heif_image_release = nullptr;
    decltype(&::heif_image_get_plane_readonly) heif_image_get_plane_readonly = nullptr;
    decltype(&::heif_image_get_width) heif_image_get_width = nullptr;
    decltype(&::heif_image_get_height) heif_image_get_height = nullptr;

    // The process's table: opens libheif (the major of the headers) on the
    // first call, from any thread. Null with `error` set when the library or
    // one function is missing; the same outcome on every later call.
    static const HeifFunctions *load(const platform::SharedLibraryError **error);
};

} // namespace zelm::devicetools
