/*
 * Binds the FFmpeg functions the encoder calls at run time, so that FFmpeg need not be present
 * until something asks for it. Four library objects each pair symbol names with slots of one
 * shared table. Loading goes through them in order and hands out the table only when all four have
 * succeeded. The callers reach FFmpeg through that table.
 */
#include "recording/encoder/FfmpegFunctions.h"

#include "platform/SharedLibrary.h"

#include <libavutil/macros.h>

namespace zelm::recording {

namespace {

// The sonames of the FFmpeg the encoder is compiled against.
#define ZELM_FFMPEG_SONAME(name, major) "lib" name ".so." AV_STRINGIFY(major)

// Process-wide like the dynamic linker's own state they mirror: written once
// under SharedLibrary's once-flag, read-only after.
FfmpegFunctions table;

// The file name carries the major version of the headers, so a major of 58 gives
// "libavutil.so.58". This has to match, because the encoder reads and writes fields of FFmpeg's
// structs directly and their layout may change between majors. The table is defined above these
// objects, so it exists before they refer to its slots.
platform::SharedLibrary avutil(ZELM_FFMPEG_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
                               {
                                   {"av_strerror", table.av_strerror},
                                   {"av_strdup", table.av_strdup},
                                   {"av_rescale_rnd", table.av_rescale_rnd},
                                   {"av_channel_layout_default", table.av_channel_layout_default},
                                   {"av_channel_layout_uninit", table.av_channel_layout_uninit},
                                   {"av_channel_layout_copy", table.av_channel_layout_copy},
                                   {"av_audio_fifo_alloc", table.av_audio_fifo_alloc},
                                   {"av_audio_fifo_free", table.av_audio_fifo_free},
                                   {"av_audio_fifo_write", table.av_audio_fifo_write},
                                   {"av_audio_fifo_read", table.av_audio_fifo_read},
                                   {"av_audio_fifo_size", table.av_audio_fifo_size},
                                   {"av_frame_alloc", table.av_frame_alloc},
                                   {"av_frame_free", table.av_frame_free},
                                   {"av_frame_unref", table.av_frame_unref},
                                   {"av_frame_get_buffer", table.av_frame_get_buffer},
                               });

// Turns the WAV's interleaved 16-bit samples into the planar floats, and the rate, that the codec
// takes.
platform::SharedLibrary swresample(ZELM_FFMPEG_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
                                   {
                                       {"swr_alloc_set_opts2", table.swr_alloc_set_opts2},
                                       {"swr_init", table.swr_init},
                                       {"swr_convert", table.swr_convert},
                                       {"swr_free", table.swr_free},
                                   });

// The packet functions belong here and the frame functions to avutil. A new entry must go under
// the library that exports its symbol.
platform::SharedLibrary avcodec(ZELM_FFMPEG_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
                                {
                                    {"avcodec_find_encoder_by_name", table.avcodec_find_encoder_by_name},
                                    {"avcodec_alloc_context3", table.avcodec_alloc_context3},
                                    {"avcodec_open2", table.avcodec_open2},
                                    {"avcodec_free_context", table.avcodec_free_context},
                                    {"avcodec_parameters_from_context", table.avcodec_parameters_from_context},
                                    {"avcodec_send_frame", table.avcodec_send_frame},
                                    {"avcodec_receive_packet", table.avcodec_receive_packet},
                                    {"av_packet_alloc", table.av_packet_alloc},
                                    {"av_packet_free", table.av_packet_free},
                                    {"av_packet_unref", table.av_packet_unref},
                                    {"av_packet_rescale_ts", table.av_packet_rescale_ts},
                                });

// Container and file output, from creating the muxer to closing the file.
platform::SharedLibrary avformat(ZELM_FFMPEG_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
                                 {
                                     {"avformat_alloc_output_context2", table.avformat_alloc_output_context2},
                                     {"avformat_free_context", table.avformat_free_context},
                                     {"avformat_new_stream", table.avformat_new_stream},
                                     {"avformat_write_header", table.avformat_write_header},
                                     {"av_write_frame", table.av_write_frame},
                                     {"av_write_trailer", table.av_write_trailer},
                                     {"avio_open", table.avio_open},
                                     {"avio_closep", table.avio_closep},
                                 });

#undef ZELM_FFMPEG_SONAME

} // namespace

// Returns the complete table, or null with the cause in error, which may itself be null when the
// caller does not want it. The table is static, so the pointer stays valid while the process runs
// and is not to be freed.
const FfmpegFunctions *FfmpegFunctions::load(const platform::SharedLibraryError **error)
{
    // In dependency order, so the first failure named is the root one.
    for (platform::SharedLibrary *library : {&avutil, &swresample, &avcodec, &avformat}) {
        // Stops at the first failure, when slots of the later libraries may still be unset. That
        // is why the table is not returned in this case.
        if (const platform::SharedLibraryError *failure = library->load()) {
            if (error)
                *error = failure;
            return nullptr;
        }
    }
    // Cleared on success, so a caller's variable does not keep the failure of an earlier call.
    if (error)
        *error = nullptr;
    return &table;
}

} // namespace zelm::recording
