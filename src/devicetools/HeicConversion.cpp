#include "devicetools/HeicConversion.h"

#include <QBuffer>
#include <QImage>

#include <libheif/heif.h>

#include <memory>

namespace zelm::devicetools {

namespace {

struct ContextFree {
    void operator()(heif_context *c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image *i) const { heif_image_release(i); }
};

// Pictures larger than this are refused rather than decoded into memory.
constexpr int maxSide = 16384;

} // namespace

std::optional<QByteArray> heicToJpeg(const QByteArray &heic)
{
    if (heic.isEmpty())
        return std::nullopt;
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context)
        return std::nullopt;
    if (heif_context_read_from_memory_without_copy(context.get(), heic.constData(), static_cast<size_t>(heic.size()),
                                                   nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide)
        return std::nullopt;

    heif_image *rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, ImageFree> image(rawImage);
    int stride = 0;
    const uint8_t *pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!pixels || stride <= 0)
        return std::nullopt;
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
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
