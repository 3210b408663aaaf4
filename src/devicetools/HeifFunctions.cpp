/*
 * Fills one shared table of libheif function pointers by opening the library at run time instead
 * of linking it. The soname comes from the headers, the library object pairs each symbol name with
 * a slot in the table, and load() hands the table out after the open has succeeded. Callers go
 * through load() first, because the slots are null until then.
 */
#include "devicetools/HeifFunctions.h"

#include "platform/SharedLibrary.h"

#include <libheif/heif_version.h>

namespace zelm::devicetools {

namespace {

// libheif's soname carries the major of its version ("libheif.so.1").
QByteArray heifSoname()
{
    // The major sits in the top byte: 0x01000000 shifted right by 24 gives 1, hence
    // "libheif.so.1".
    constexpr int major = (LIBHEIF_NUMERIC_VERSION >> 24) & 0xff;
    return "libheif.so." + QByteArray::number(major);
}

// Process-wide like the dynamic linker's own state they mirror: written once
// under SharedLibrary's once-flag, read-only after.
HeifFunctions table;

// Each name must stay paired with the slot of the same function, since the slot's type decides how
// the symbol is called.
platform::SharedLibrary libheif(
    heifSoname(),
    {
        {"heif_context_alloc", table.heif_context_alloc},
        {"heif_context_free", table.heif_context_free},
        {"heif_context_read_from_memory_without_copy", table.heif_context_read_from_memory_without_copy},
        {"heif_context_get_primary_image_handle", table.heif_context_get_primary_image_handle},
        {"heif_image_handle_release", table.heif_image_handle_release},
        {"heif_image_handle_get_width", table.heif_image_handle_get_width},
        {"heif_image_handle_get_height", table.heif_image_handle_get_height},
        {"heif_decode_image", table.heif_decode_image},
        {"heif_image_release", table.heif_image_release},
        {"heif_image_get_plane_readonly", table.heif_image_get_plane_readonly},
        {"heif_image_get_width", table.heif_image_get_width},
        {"heif_image_get_height", table.heif_image_get_height},
    });

} // namespace

const HeifFunctions *HeifFunctions::load(const platform::SharedLibraryError **error)
{
    const platform::SharedLibraryError *failure = libheif.load();
    // Written on both outcomes, so a caller's old pointer is reset to null on success.
    if (error)
        *error = failure;
    return failure ? nullptr : &table;
}

} // namespace zelm::devicetools
