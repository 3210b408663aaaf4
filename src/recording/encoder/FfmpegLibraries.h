#pragma once

#include "platform/SharedLibrary.h"
#include "recording/encoder/FfmpegFunctions.h"

#include <libavutil/macros.h>

#include <QByteArray>

namespace zelm::recording {

// libavutil, libswresample, libavcodec and libavformat, opened on the first
// encode rather than linked, so the app does not map FFmpeg and its codecs'
// libraries at every start.
class FfmpegLibraries {
public:
    // The libraries to open; by default the sonames of the headers the
    // encoder is compiled against ("libavformat.so.59").
    struct Sonames {
        QByteArray avutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
        QByteArray swresample = "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR);
        QByteArray avcodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
        QByteArray avformat = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
    };

    FfmpegLibraries();
    explicit FfmpegLibraries(const Sonames &sonames);
    FfmpegLibraries(const FfmpegLibraries &) = delete;
    FfmpegLibraries &operator=(const FfmpegLibraries &) = delete;

    // The one every encode of this process uses. Like the dynamic linker's
    // own state it stands for, it lives as long as the process; it is only
    // written once, inside load().
    static FfmpegLibraries &process();

    // Opens the libraries on the first call, from any thread; every later
    // call has the same outcome. The functions when all are there, null with
    // `error` naming the library (and function) that is missing otherwise.
    const FfmpegFunctions *load(const platform::SharedLibraryError **error);

private:
    FfmpegFunctions m_functions;
    platform::SharedLibrary m_avutil;
    platform::SharedLibrary m_swresample;
    platform::SharedLibrary m_avcodec;
    platform::SharedLibrary m_avformat;
};

} // namespace zelm::recording
