// FFmpeg's libraries for the recorder, loaded when a recording starts: the
// encoders bring a hundred libraries with them, which every other run of
// the intro would load at start-up for nothing (40 ms). Include this
// instead of FFmpeg's headers; the functions below are then called through
// the table LoadLibav() fills, under their own names.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

// Each function used, with the library (libavcodec, libavformat,
// libavutil) that has it.
#define INTRO_LIBAV_FUNCTIONS(X)            \
  X(util, av_channel_layout_copy)           \
  X(util, av_channel_layout_default)        \
  X(util, av_dict_free)                     \
  X(util, av_dict_set)                      \
  X(util, av_frame_alloc)                   \
  X(util, av_frame_free)                    \
  X(util, av_frame_get_buffer)              \
  X(util, av_frame_make_writable)           \
  X(util, av_frame_unref)                   \
  X(util, av_log_set_level)                 \
  X(util, av_opt_set)                       \
  X(util, av_opt_set_int)                   \
  X(util, av_strerror)                      \
  X(codec, av_packet_alloc)                 \
  X(codec, av_packet_free)                  \
  X(codec, av_packet_rescale_ts)            \
  X(codec, avcodec_alloc_context3)          \
  X(codec, avcodec_find_encoder_by_name)    \
  X(codec, avcodec_free_context)            \
  X(codec, avcodec_open2)                   \
  X(codec, avcodec_parameters_from_context) \
  X(codec, avcodec_receive_packet)          \
  X(codec, avcodec_send_frame)              \
  X(format, av_interleaved_write_frame)     \
  X(format, av_write_trailer)               \
  X(format, avformat_alloc_output_context2) \
  X(format, avformat_free_context)          \
  X(format, avformat_new_stream)            \
  X(format, avformat_write_header)          \
  X(format, avio_closep)                    \
  X(format, avio_open)

namespace app {

struct Libav {
#define INTRO_LIBAV_POINTER(lib, name) decltype(&::name) name = nullptr;
  INTRO_LIBAV_FUNCTIONS(INTRO_LIBAV_POINTER)
#undef INTRO_LIBAV_POINTER
};
extern Libav g_libav;

// Loads the libraries of the FFmpeg the intro was built with (by their
// major versions) and fills g_libav, once; an empty string, or what is
// missing.
std::string LoadLibav();

}  // namespace app

#ifndef INTRO_LIBAV_REAL_NAMES

#define av_channel_layout_copy ::app::g_libav.av_channel_layout_copy
#define av_channel_layout_default ::app::g_libav.av_channel_layout_default
#define av_dict_free ::app::g_libav.av_dict_free
#define av_dict_set ::app::g_libav.av_dict_set
#define av_frame_alloc ::app::g_libav.av_frame_alloc
#define av_frame_free ::app::g_libav.av_frame_free
#define av_frame_get_buffer ::app::g_libav.av_frame_get_buffer
#define av_frame_make_writable ::app::g_libav.av_frame_make_writable
#define av_frame_unref ::app::g_libav.av_frame_unref
#define av_log_set_level ::app::g_libav.av_log_set_level
#define av_opt_set ::app::g_libav.av_opt_set
#define av_opt_set_int ::app::g_libav.av_opt_set_int
#define av_strerror ::app::g_libav.av_strerror
#define av_packet_alloc ::app::g_libav.av_packet_alloc
#define av_packet_free ::app::g_libav.av_packet_free
#define av_packet_rescale_ts ::app::g_libav.av_packet_rescale_ts
#define avcodec_alloc_context3 ::app::g_libav.avcodec_alloc_context3
#define avcodec_find_encoder_by_name ::app::g_libav.avcodec_find_encoder_by_name
#define avcodec_free_context ::app::g_libav.avcodec_free_context
#define avcodec_open2 ::app::g_libav.avcodec_open2
#define avcodec_parameters_from_context ::app::g_libav.avcodec_parameters_from_context
#define avcodec_receive_packet ::app::g_libav.avcodec_receive_packet
#define avcodec_send_frame ::app::g_libav.avcodec_send_frame
#define av_interleaved_write_frame ::app::g_libav.av_interleaved_write_frame
#define av_write_trailer ::app::g_libav.av_write_trailer
#define avformat_alloc_output_context2 ::app::g_libav.avformat_alloc_output_context2
#define avformat_free_context ::app::g_libav.avformat_free_context
#define avformat_new_stream ::app::g_libav.avformat_new_stream
#define avformat_write_header ::app::g_libav.avformat_write_header
#define avio_closep ::app::g_libav.avio_closep
#define avio_open ::app::g_libav.avio_open
#endif
