#include "devicetools/HeicConversion.h"

#include "devicetools/HeifLibrary.h"

#include <QBuffer>
#include <QImage>

#include <memory>

namespace zelm::devicetools {

namespace {

struct ContextFree {
    const HeifFunctions *heif;
    void operator()(heif_context *c) const { heif->heif_context_free(c); }
};
struct HandleFree {
    const HeifFunctions *heif;
    void operator()(heif_image_handle *h) const { heif->heif_image_handle_release(h); }
};
struct ImageFree {
    const HeifFunctions *heif;
    void operator()(heif_image *i) const { heif->heif_image_release(i); }
};

// Pictures larger than this are refused rather than decoded into memory.
constexpr int maxSide = 16384;

} // namespace

std::optional<QByteArray> heicToJpeg(const QByteArray &heic) { return heicToJpeg(heic, HeifLibrary::process()); }

std::optional<QByteArray> heicToJpeg(const QByteArray &heic, HeifLibrary &libheif)
{
    if (heic.isEmpty())
        return std::nullopt;
    // Why libheif is missing is logged once, where it is loaded.
    const HeifFunctions *heif = libheif.load(nullptr);
    if (!heif)
        return std::nullopt;
    std::unique_ptr<heif_context, ContextFree> context(heif->heif_context_alloc(), ContextFree{heif});
    if (!context)
        return std::nullopt;
    if (heif->heif_context_read_from_memory_without_copy(context.get(), heic.constData(),
                                                         static_cast<size_t>(heic.size()), nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle *rawHandle = nullptr;
    if (heif->heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle, HandleFree{heif});
    const int width = heif->heif_image_handle_get_width(handle.get());
    const int height = heif->heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide)
        return std::nullopt;

    heif_image *rawImage = nullptr;
    if (heif->heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, ImageFree> image(rawImage, ImageFree{heif});
    int stride = 0;
    const uint8_t *pixels = heif->heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!pixels || stride <= 0)
        return std::nullopt;
    const int w = heif->heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif->heif_image_get_height(image.get(), heif_channel_interleaved);
    if (w <= 0 || h <= 0)
        return std::nullopt;

    // The view over libheif's plane is copied before the image goes.
    const QImage view(pixels, w, h, stride, QImage::Format_RGB888);
    const QImage copy = view.copy();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!copy.save(&buffer, "JPEG", 85) || jpeg.isEmpty())
        return std::nullopt;
    return jpeg;
}

} // namespace zelm::devicetools
