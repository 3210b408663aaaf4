/*
 * Declares a table of pointers to the libheif functions used for HEIC decoding, each null until a
 * loader fills it. The types are taken from the libheif headers, so a changed signature shows up
 * when the callers compile.
 */
#pragma once

#include <libheif/heif.h>

namespace zelm::devicetools {

// The libheif functions the HEIC conversion calls, typed from the headers it
// is compiled against; HeifLibrary fills them in.
struct HeifFunctions {
    // decltype does not evaluate its operand, so naming the function here creates no link-time
    // reference to libheif.
    decltype(&::heif_context_alloc) heif_context_alloc = nullptr;
    decltype(&::heif_context_free) heif_context_free = nullptr;
    // The context reads from the caller's buffer, which must outlive it.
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

};

} // namespace zelm::devicetools
