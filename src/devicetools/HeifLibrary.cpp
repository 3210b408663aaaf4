/*
 * Opens libheif at run time and exposes its functions through a table owned by the same object.
 * Construction only records the soname and the symbol-to-slot pairs; load() does the opening and
 * returns the table or the failure. One process-wide instance serves ordinary callers, while the
 * soname constructor allows a separate one.
 */
#include "devicetools/HeifLibrary.h"

#include <libheif/heif_version.h>

namespace zelm::devicetools {

namespace {
HeifLibrary processLibrary;
} // namespace

QByteArray HeifLibrary::headerSoname()
{
    // libheif's soname carries the major of its version ("libheif.so.1").
    constexpr int major = (LIBHEIF_NUMERIC_VERSION >> 24) & 0xff;
    // With a header major of 1 this yields "libheif.so.1".
    return "libheif.so." + QByteArray::number(major);
}

HeifLibrary::HeifLibrary() : HeifLibrary(headerSoname()) {}

// The pairs name slots inside this object, so m_functions has to be declared before m_library, and
// a copy would leave the slots tied to the original.
HeifLibrary::HeifLibrary(const QByteArray &soname)
    : m_library(soname,
          {
              {"heif_context_alloc", m_functions.heif_context_alloc},
              {"heif_context_free", m_functions.heif_context_free},
              {"heif_context_read_from_memory_without_copy", m_functions.heif_context_read_from_memory_without_copy},
              {"heif_context_get_primary_image_handle", m_functions.heif_context_get_primary_image_handle},
              {"heif_image_handle_release", m_functions.heif_image_handle_release},
              {"heif_image_handle_get_width", m_functions.heif_image_handle_get_width},
              {"heif_image_handle_get_height", m_functions.heif_image_handle_get_height},
              {"heif_decode_image", m_functions.heif_decode_image},
              {"heif_image_release", m_functions.heif_image_release},
              {"heif_image_get_plane_readonly", m_functions.heif_image_get_plane_readonly},
              {"heif_image_get_width", m_functions.heif_image_get_width},
              {"heif_image_get_height", m_functions.heif_image_get_height},
          })
{
}

HeifLibrary &HeifLibrary::process() { return processLibrary; }

const HeifFunctions *HeifLibrary::load(const platform::SharedLibraryError **error)
{
    const platform::SharedLibraryError *failure = m_library.load();
    // Set to null on success too; callers with no interest in the reason may pass null.
    if (error)
        *error = failure;
    // After a failure the table stays hidden, so no caller meets a slot that was left null.
    return failure ? nullptr : &m_functions;
}

} // namespace zelm::devicetools
