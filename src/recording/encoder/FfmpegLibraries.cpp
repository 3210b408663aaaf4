/*
 * Ties each FFmpeg function name to its pointer in one table and fills that table on demand. The
 * constructor gives each of the four libraries its soname and its list of name and pointer pairs;
 * load() then opens them one after another and hands out the table only if all four succeed. The
 * encodes of a process share the single object behind process(), while the constructor taking
 * Sonames lets another instance open other libraries.
 */
#include "recording/encoder/FfmpegLibraries.h"

namespace zelm::recording {

namespace {
// Constructed during static initialisation, in an order relative to other source files that C++
// leaves open, so process() must not be used from another file's static initialiser.
FfmpegLibraries processLibraries;
} // namespace

FfmpegLibraries::FfmpegLibraries() : FfmpegLibraries(Sonames{}) {}

// m_functions is declared before the four libraries and is therefore initialised first. Moved
// below them, it would get its null defaults only after the lists had named its members. The
// string and the pointer of a pair must belong to the same function; the compiler does not compare
// them.
FfmpegLibraries::FfmpegLibraries(const Sonames &sonames)
    : m_avutil(sonames.avutil,
          {
              {"av_strerror", m_functions.av_strerror},
              {"av_strdup", m_functions.av_strdup},
              {"av_rescale_rnd", m_functions.av_rescale_rnd},
              {"av_channel_layout_default", m_functions.av_channel_layout_default},
              {"av_channel_layout_uninit", m_functions.av_channel_layout_uninit},
              {"av_channel_layout_copy", m_functions.av_channel_layout_copy},
              {"av_audio_fifo_alloc", m_functions.av_audio_fifo_alloc},
              {"av_audio_fifo_free", m_functions.av_audio_fifo_free},
              {"av_audio_fifo_write", m_functions.av_audio_fifo_write},
              {"av_audio_fifo_read", m_functions.av_audio_fifo_read},
              {"av_audio_fifo_size", m_functions.av_audio_fifo_size},
              {"av_frame_alloc", m_functions.av_frame_alloc},
              {"av_frame_free", m_functions.av_frame_free},
              {"av_frame_unref", m_functions.av_frame_unref},
              {"av_frame_get_buffer", m_functions.av_frame_get_buffer},
          }),
      m_swresample(sonames.swresample,
          {
              {"swr_alloc_set_opts2", m_functions.swr_alloc_set_opts2},
              {"swr_init", m_functions.swr_init},
              {"swr_convert", m_functions.swr_convert},
              {"swr_free", m_functions.swr_free},
          }),
      m_avcodec(sonames.avcodec,
          {
              {"avcodec_find_encoder_by_name", m_functions.avcodec_find_encoder_by_name},
              {"avcodec_alloc_context3", m_functions.avcodec_alloc_context3},
              {"avcodec_open2", m_functions.avcodec_open2},
              {"avcodec_free_context", m_functions.avcodec_free_context},
              {"avcodec_parameters_from_context", m_functions.avcodec_parameters_from_context},
              {"avcodec_send_frame", m_functions.avcodec_send_frame},
              {"avcodec_receive_packet", m_functions.avcodec_receive_packet},
              {"av_packet_alloc", m_functions.av_packet_alloc},
              {"av_packet_free", m_functions.av_packet_free},
              {"av_packet_unref", m_functions.av_packet_unref},
              {"av_packet_rescale_ts", m_functions.av_packet_rescale_ts},
          }),
      m_avformat(sonames.avformat,
          {
              {"avformat_alloc_output_context2", m_functions.avformat_alloc_output_context2},
              {"avformat_free_context", m_functions.avformat_free_context},
              {"avformat_new_stream", m_functions.avformat_new_stream},
              {"avformat_write_header", m_functions.avformat_write_header},
              {"av_write_frame", m_functions.av_write_frame},
              {"av_write_trailer", m_functions.av_write_trailer},
              {"avio_open", m_functions.avio_open},
              {"avio_closep", m_functions.avio_closep},
          })
{
}

FfmpegLibraries &FfmpegLibraries::process() { return processLibraries; }

// The returned table belongs to this object and is valid as long as it lives. After a failure some
// pointers may already be filled, but the caller gets null and so can't use a partial table.
const FfmpegFunctions *FfmpegLibraries::load(const platform::SharedLibraryError **error)
{
    // In dependency order, so the first failure named is the root one.
    for (platform::SharedLibrary *library : {&m_avutil, &m_swresample, &m_avcodec, &m_avformat}) {
        // Runs again on each call: no lock or flag is kept here, so opening once and from any
        // thread rests on SharedLibrary::load().
        if (const platform::SharedLibraryError *failure = library->load()) {
            if (error)
                *error = failure;
            return nullptr;
        }
    }
    // Clears what an earlier failure may have left in the caller's variable.
    if (error)
        *error = nullptr;
    return &m_functions;
}

} // namespace zelm::recording
