#include "app/record/recorder.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/io/output.h"
#include "app/io/png_pool.h"
#include "app/record/video_frame.h"
#include "app/run/harness.h"
#include "app/run/run.h"
#include "app/viewer/viewer.h"
#include "platform/gf1.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr char kOutOfMemory[] = "out of memory for the recording";

// What LibraryLines keeps (fixed buffers: a callback in a library must not
// allocate or throw).
struct LibraryLineState {
  std::mutex mutex;
  char last[240] = {};
  std::size_t last_size = 0;
  bool out_of_memory = false;
  // x264's line being written: its prefix and its text come in two writes
  // of one thread.
  bool in_line = false;
  std::thread::id writer;
  char line[240] = {};
  std::size_t line_size = 0;
};

// While a recording runs, the encoder libraries' own lines stay off the
// terminal: what fails is said in one line of ours. FFmpeg's log comes to a
// callback that keeps its last error line and drops the rest. x264 writes a
// failed allocation straight to standard error ("x264 [error]: malloc of
// size 11520068 failed"), past FFmpeg's log: for as long as the recording
// runs, stderr (a variable a program may set, in the GNU C library) is a
// stream of ours on the same descriptor, unbuffered as stderr is, which
// passes every write on but x264's lines, which it keeps. What was kept
// says what the encoder library could not do, and whether memory ran out.
class LibraryLines {
 public:
  LibraryLines() {
    av_log_set_callback(&Log);
    // Made once and kept: a thread of another output that still holds it
    // after the recording writes through it to the same descriptor.
    static FILE* const stream = [] {
      cookie_io_functions_t io{};
      io.write = &Write;
      FILE* f = fopencookie(nullptr, "w", io);
      if (f) setvbuf(f, nullptr, _IONBF, 0);
      return f;
    }();
    if (stream) {
      saved_ = stderr;
      stderr = stream;
    }
  }
  ~LibraryLines() {
    if (saved_) stderr = saved_;
    av_log_set_callback(&av_log_default_callback);
  }
  LibraryLines(const LibraryLines&) = delete;
  LibraryLines& operator=(const LibraryLines&) = delete;

  // Whether a library failed to allocate since the last call, which
  // forgets it.
  static bool TakeOutOfMemory() {
    std::lock_guard<std::mutex> lock(state_.mutex);
    return std::exchange(state_.out_of_memory, false);
  }
  // The last error line a library wrote, or "".
  static std::string Last() {
    std::lock_guard<std::mutex> lock(state_.mutex);
    return std::string(state_.last, state_.last_size);
  }

 private:
  static inline LibraryLineState state_;

  // Keeps `line` as the last (under state_.mutex).
  static void Keep(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) return;
    state_.last_size = std::min(line.size(), sizeof state_.last);
    std::memcpy(state_.last, line.data(), state_.last_size);
    if (line.find("malloc") != std::string_view::npos) state_.out_of_memory = true;
  }
  static void Log(void* context, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char text[240];
    int prefix = 1;
    av_log_format_line2(context, level, format, args, text, sizeof text, &prefix);
    std::string_view line = text;
    // Without the context's "[libx264 @ 0x...] ".
    while (line.starts_with('[') && line.find("] ") != std::string_view::npos) {
      line.remove_prefix(line.find("] ") + 2);
    }
    std::lock_guard<std::mutex> lock(state_.mutex);
    Keep(line);
  }
  static ssize_t Write(void*, const char* buffer, std::size_t size) {
    std::string_view text(buffer, size);
    {
      std::lock_guard<std::mutex> lock(state_.mutex);
      const std::thread::id self = std::this_thread::get_id();
      if (!state_.in_line && text.starts_with("x264 [")) {
        state_.in_line = true;
        state_.writer = self;
        state_.line_size = 0;
      }
      if (state_.in_line && state_.writer == self) {
        std::size_t end = text.find('\n');
        std::string_view part = text.substr(0, end);
        std::size_t n = std::min(part.size(), sizeof state_.line - state_.line_size);
        std::memcpy(state_.line + state_.line_size, part.data(), n);
        state_.line_size += n;
        if (end == std::string_view::npos) return ssize_t(size);
        state_.in_line = false;
        Keep(std::string_view(state_.line, state_.line_size));
        text.remove_prefix(end + 1);
      }
    }
    while (!text.empty()) {
      ssize_t n = write(STDERR_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      text.remove_prefix(std::size_t(n));
    }
    return ssize_t(size);
  }

  FILE* saved_ = nullptr;
};

std::string AvError(int rc) {
  // An encoder library's own failure: at run time that is memory or threads,
  // as the library may have said.
  if (rc == AVERROR_EXTERNAL) {
    std::string said = LibraryLines::Last();
    return said.empty() ? "the encoder library failed (too little memory or threads?)"
                        : "the encoder library failed: " + said;
  }
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(rc, buf, sizeof buf);
  return buf;
}

// An FFmpeg call's result: an error throws, and one that ran out of memory
// is std::bad_alloc, said as such whatever the call.
void Check(int rc, const std::string& what) {
  if (rc == AVERROR(ENOMEM) || (rc == AVERROR_EXTERNAL && LibraryLines::TakeOutOfMemory())) {
    throw std::bad_alloc();
  }
  if (rc < 0) throw std::runtime_error(what + ": " + AvError(rc));
}

// What an FFmpeg allocation made, or std::bad_alloc.
template <typename T>
T* Made(T* made) {
  if (!made) throw std::bad_alloc();
  return made;
}

// Whether another thread's stack fits in the address space: a thread that
// cannot start (EAGAIN) is one thread too many for the user's limit, or a
// stack that does not fit a limit on memory.
bool RoomForAStack() {
  std::size_t size = std::size_t(8) << 20;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  void* stack = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (stack == MAP_FAILED) return false;
  munmap(stack, size);
  return true;
}

// The one line that says why the recording failed.
std::string Reason(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return kOutOfMemory;
  return e.what();
}

// The VGA's refresh: 25.175 MHz over 800x449 dots, as a rational.
constexpr AVRational kFrameRate{25175000, 359200};
constexpr int kSampleRate = kSoundRate;
// The recording's memory, at most: 190 MB up to 1600x1200, and 35 bytes
// more for each pixel beyond, up to 390 MB (at 3200x2400). The process
// needs about 64 MB of its own (the libraries, the machine); the rest holds
// the pictures in flight and x264's frame threads.
constexpr double kBudgetBytes = 190e6, kBudgetMaxBytes = 390e6, kBudgetBytesPerPixel = 35;
constexpr double kProcessBytes = 64e6;
// Measured at 1600x1200 and 3200x2400: x264 holds about 3 bytes a pixel
// for itself, and each frame thread 8.5 (lossless 4:4:4) or 6.5 (4:2:0)
// more, its picture and its reconstruction.
constexpr double kX264BytesPerPixel = 3, kThreadBytesPerPixel444 = 8.5,
                 kThreadBytesPerPixel420 = 6.5;
// The largest pictures' packets (the rotozoomer's, lossless: 0.17 bytes a
// pixel).
constexpr double kPacketBytesPerPixel444 = 0.2, kPacketBytesPerPixel420 = 0.05;

// What the video is made of, chosen by the container and --quality.
struct Format {
  bool lossless = true;
  bool mp4 = false;
  // The pixels' shape (width over height): 1:1, or 5:4 for the playable
  // video's default, whose picture then fills the whole frame.
  AVRational pixel_aspect{1, 1};
  bool Filled() const { return pixel_aspect.num != pixel_aspect.den; }
};

// The encoders and the muxer. The video stream is made by `encoders`
// H.264 encoders of the same settings, each on a run of pictures of its own
// that begins with a key frame, so that they work side by side: their
// streams' headers are the same, and the runs, written one after the other,
// are one stream.
class Encoder {
 public:
  // `name`: the file as the user named it, for messages.
  // `threads`: x264's frame threads in each encoder.
  Encoder(const fs::path& temp, const std::string& name, Format f, int width, int height,
          int encoders, int threads)
      : format_(f), write_error_("cannot write " + name) {
    try {
      Check(
          avformat_alloc_output_context2(&mux_, nullptr, f.mp4 ? "mp4" : "matroska", temp.c_str()),
          write_error_);
      OpenVideo(width, height, encoders, threads);
      OpenAudio();
      Check(avio_open(&mux_->pb, temp.c_str(), AVIO_FLAG_WRITE), write_error_);
      // The streams interleaved by time however far the sound runs ahead of
      // the pictures (a few seconds at most, held by the pipeline's queues).
      mux_->max_interleave_delta = 0;
      AVDictionary* opts = nullptr;
      // The index before the data, so that a player can start before it has
      // the whole file.
      int rc = f.mp4 ? av_dict_set(&opts, "movflags", "+faststart", 0) : 0;
      if (rc >= 0) rc = avformat_write_header(mux_, &opts);
      av_dict_free(&opts);
      Check(rc, write_error_);
      audio_packet_ = Made(av_packet_alloc());
      audio_frame_ = Made(av_frame_alloc());
    } catch (...) {
      Free();  // a constructor that throws runs no destructor
      throw;
    }
  }
  ~Encoder() { Free(); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  AVPixelFormat pixel_format() const { return videos_[0]->pix_fmt; }
  int encoders() const { return int(videos_.size()); }

 private:
  void Free() {
    av_frame_free(&audio_frame_);
    av_packet_free(&audio_packet_);
    for (AVCodecContext*& v : videos_) avcodec_free_context(&v);
    videos_.clear();
    avcodec_free_context(&audio_);
    if (mux_ && mux_->pb) avio_closep(&mux_->pb);
    avformat_free_context(mux_);
    mux_ = nullptr;
  }

 public:
  // A picture at `pts`, counted in frames from the first (a frame shown for
  // several refreshes comes once, at its first), to encoder `which`; `key`
  // makes it a key frame that needs no picture before it. The packets that
  // come out are added to `out`, in the encoder's order, for Write. Called on
  // one thread for each encoder.
  void Picture(int which, AVFrame* frame, std::int64_t pts, bool key, std::vector<AVPacket*>& out) {
    frame->pts = pts;
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    Check(avcodec_send_frame(videos_[std::size_t(which)], frame), "the video encoder failed");
    Receive(which, out);
  }
  // The packets encoder `which` still holds, when no more pictures come.
  void Flush(int which, std::vector<AVPacket*>& out) {
    Check(avcodec_send_frame(videos_[std::size_t(which)], nullptr), "the video encoder failed");
    Receive(which, out);
  }
  // A packet from Picture or Flush into the file (which takes its data).
  void Write(AVPacket* packet) {
    // Where the pictures written end, in frames: this one's is shown at
    // least until the next frame.
    std::int64_t end = packet->pts + std::max<std::int64_t>(packet->duration, 1);
    av_packet_rescale_ts(packet, videos_[0]->time_base, video_stream_->time_base);
    packet->stream_index = video_stream_->index;
    std::lock_guard<std::mutex> lock(mux_mutex_);
    Check(av_interleaved_write_frame(mux_, packet), write_error_);
    pictures_end_ = std::max(pictures_end_, end);
  }
  // The frames the pictures written so far cover, from the first.
  std::int64_t pictures_end() {
    std::lock_guard<std::mutex> lock(mux_mutex_);
    return pictures_end_;
  }
  void Sound(std::span<const std::int16_t> interleaved) {
    pending_.insert(pending_.end(), interleaved.begin(), interleaved.end());
    std::size_t n = std::size_t(audio_->frame_size) * 2, used = 0;
    while (pending_.size() - used >= n) {
      EncodeSound(&pending_[used], audio_->frame_size);
      used += n;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(used));
  }
  // Flushes the sound's encoder and closes the file (when the video's
  // packets are all written and neither the sound's thread nor the
  // pictures' call in any more).
  void Finish() {
    if (!pending_.empty()) {
      int n = int(pending_.size() / 2);
      if (!(audio_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
        pending_.resize(std::size_t(audio_->frame_size) * 2, 0);
        n = audio_->frame_size;
      }
      EncodeSound(pending_.data(), n);
      pending_.clear();
    }
    Check(avcodec_send_frame(audio_, nullptr), "the sound encoder failed");
    DrainSound();
    Check(av_write_trailer(mux_), write_error_);
    Check(avio_closep(&mux_->pb), write_error_);
  }

 private:
  void OpenVideo(int width, int height, int encoders, int threads) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw std::runtime_error("this FFmpeg has no H.264 encoder (libx264)");
    // Where x264 cannot start its frame threads (a limit on threads or
    // memory), it runs on one.
    for (;;) {
      AVCodecContext* video = nullptr;
      int rc = OpenVideo(codec, width, height, threads, video);
      if (rc >= 0) {
        videos_.push_back(video);
        break;
      }
      avcodec_free_context(&video);
      if (threads > 1 && rc == AVERROR_EXTERNAL) {
        threads = 1;
        LibraryLines::TakeOutOfMemory();  // the threads' memory: one may do
        continue;
      }
      Check(rc, "cannot start the video encoder");
    }
    // The other encoders, as many as start with the same stream headers
    // (the same settings give the same; anything else keeps one).
    const AVCodecContext* first = videos_[0];
    while (int(videos_.size()) < encoders) {
      AVCodecContext* video = nullptr;
      bool same =
          OpenVideo(codec, width, height, threads, video) >= 0 &&
          video->extradata_size == first->extradata_size &&
          (first->extradata_size == 0 || std::memcmp(video->extradata, first->extradata,
                                                     std::size_t(first->extradata_size)) == 0);
      if (!same) {
        avcodec_free_context(&video);
        LibraryLines::TakeOutOfMemory();  // one encoder fewer
        break;
      }
      videos_.push_back(video);
    }
    video_stream_ = Made(avformat_new_stream(mux_, nullptr));
    Check(avcodec_parameters_from_context(video_stream_->codecpar, first),
          "cannot set up the video stream");
    video_stream_->time_base = first->time_base;
    video_stream_->sample_aspect_ratio = format_.pixel_aspect;
    video_stream_->avg_frame_rate = kFrameRate;
    video_stream_->r_frame_rate = kFrameRate;
  }
  // Sets up and opens one encoder into `video` (freed again when a setting
  // cannot be made: that throws); avcodec_open2's result.
  int OpenVideo(const AVCodec* codec, int width, int height, int threads, AVCodecContext*& video) {
    video = Made(avcodec_alloc_context3(codec));
    try {
      return SetUpVideo(codec, width, height, threads, video);
    } catch (...) {
      avcodec_free_context(&video);
      throw;
    }
  }
  int SetUpVideo(const AVCodec* codec, int width, int height, int threads, AVCodecContext* video) {
    auto set = [&](const char* name, const char* value) {
      Check(av_opt_set(video->priv_data, name, value, 0), "cannot set up the video encoder");
    };
    video->width = width;
    video->height = height;
    video->time_base = av_inv_q(kFrameRate);
    video->framerate = kFrameRate;
    video->sample_aspect_ratio = format_.pixel_aspect;
    video->thread_count = threads;
    if (format_.lossless) {
      // The pictures' own RGB, as planes G, B, R (H.264's identity matrix):
      // decoded, every pixel is the screenshot's. The frames need not be
      // turned into YUV, and x264 takes the planes as they are.
      video->pix_fmt = AV_PIX_FMT_YUV444P;
      video->colorspace = AVCOL_SPC_RGB;
      video->color_range = AVCOL_RANGE_JPEG;
      set("preset", "ultrafast");
      set("qp", "0");
      // CABAC: files half the size for a sixth more time; no lookahead,
      // which a constant quantiser does not use and which would delay the
      // frame threads. Key frames only where the pipeline asks (each run of
      // pictures begins with one).
      set("x264-params", "cabac=1:sync-lookahead=0:rc-lookahead=0:keyint=infinite");
    } else {
      video->pix_fmt = AV_PIX_FMT_YUV420P;
      video->colorspace = AVCOL_SPC_BT709;
      video->color_primaries = AVCOL_PRI_BT709;
      video->color_trc = AVCOL_TRC_BT709;
      video->color_range = AVCOL_RANGE_MPEG;
      video->profile = FF_PROFILE_H264_HIGH;
      // Measured on the intro's frames against x264's faster presets:
      // "ultrafast" (no deblocking, which only blurs the VGA's square
      // pixels, no adaptive quantisation) with CABAC and 8x8 transforms
      // (High profile) gives 2.7 dB more than "superfast" for a tenth more
      // bytes in 60 % of its time; x264's frame threads stop gaining beyond
      // five or six at this picture height, so the time per frame decides.
      set("preset", "ultrafast");
      set("x264-params", "cabac=1:8x8dct=1:keyint=infinite");
      set("crf", "16");
    }
    // A key frame asked for is an IDR picture: the decoder starts afresh
    // there, whichever encoder made the pictures before it.
    set("forced-idr", "1");
    if (mux_->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return avcodec_open2(video, codec, nullptr);
  }
  void OpenAudio() {
    const char* name = !format_.mp4 ? "flac" : format_.lossless ? "alac" : "aac";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) throw std::runtime_error(std::string("this FFmpeg has no ") + name + " encoder");
    audio_ = Made(avcodec_alloc_context3(codec));
    audio_->sample_rate = kSampleRate;
    av_channel_layout_default(&audio_->ch_layout, 2);
    audio_->time_base = {1, kSampleRate};
    // FLAC takes the samples as they come; ALAC wants planes; AAC floats.
    audio_->sample_fmt = !format_.mp4       ? AV_SAMPLE_FMT_S16
                         : format_.lossless ? AV_SAMPLE_FMT_S16P
                                            : AV_SAMPLE_FMT_FLTP;
    if (!format_.lossless) audio_->bit_rate = 320000;
    if (mux_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(audio_, codec, nullptr), "cannot start the sound encoder");
    if (audio_->frame_size <= 0) audio_->frame_size = 4096;
    audio_stream_ = Made(avformat_new_stream(mux_, nullptr));
    Check(avcodec_parameters_from_context(audio_stream_->codecpar, audio_),
          "cannot set up the sound stream");
    audio_stream_->time_base = audio_->time_base;
  }
  void EncodeSound(const std::int16_t* s, int n) {
    av_frame_unref(audio_frame_);
    audio_frame_->format = audio_->sample_fmt;
    audio_frame_->nb_samples = n;
    audio_frame_->sample_rate = kSampleRate;
    Check(av_channel_layout_copy(&audio_frame_->ch_layout, &audio_->ch_layout), "sound");
    Check(av_frame_get_buffer(audio_frame_, 0), "out of memory for the sound");
    switch (audio_->sample_fmt) {
      case AV_SAMPLE_FMT_S16: std::memcpy(audio_frame_->data[0], s, std::size_t(n) * 4); break;
      case AV_SAMPLE_FMT_S16P:
        for (int c = 0; c < 2; ++c) {
          auto* d = reinterpret_cast<std::int16_t*>(audio_frame_->data[c]);
          for (int i = 0; i < n; ++i) d[i] = s[2 * i + c];
        }
        break;
      default:
        for (int c = 0; c < 2; ++c) {
          auto* d = reinterpret_cast<float*>(audio_frame_->data[c]);
          for (int i = 0; i < n; ++i) d[i] = float(s[2 * i + c]) / 32768.0f;
        }
        break;
    }
    audio_frame_->pts = samples_;
    samples_ += n;
    Check(avcodec_send_frame(audio_, audio_frame_), "the sound encoder failed");
    DrainSound();
  }
  void DrainSound() {
    for (;;) {
      int rc = avcodec_receive_packet(audio_, audio_packet_);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      Check(rc, "the sound encoder failed");
      av_packet_rescale_ts(audio_packet_, audio_->time_base, audio_stream_->time_base);
      audio_packet_->stream_index = audio_stream_->index;
      // The muxer is shared by the pictures' and the sound's threads.
      std::lock_guard<std::mutex> lock(mux_mutex_);
      Check(av_interleaved_write_frame(mux_, audio_packet_), write_error_);
    }
  }
  void Receive(int which, std::vector<AVPacket*>& out) {
    AVCodecContext* video = videos_[std::size_t(which)];
    for (;;) {
      AVPacket* packet = Made(av_packet_alloc());
      int rc = avcodec_receive_packet(video, packet);
      if (rc >= 0) {
        try {
          out.push_back(packet);
        } catch (...) {
          av_packet_free(&packet);
          throw;
        }
        continue;
      }
      av_packet_free(&packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      Check(rc, "the video encoder failed");
    }
  }

  Format format_;
  std::string write_error_;
  AVFormatContext* mux_ = nullptr;
  std::vector<AVCodecContext*> videos_;
  AVCodecContext* audio_ = nullptr;
  AVStream *video_stream_ = nullptr, *audio_stream_ = nullptr;
  AVPacket* audio_packet_ = nullptr;
  AVFrame* audio_frame_ = nullptr;
  std::mutex mux_mutex_;
  std::vector<std::int16_t> pending_;
  std::int64_t samples_ = 0;
  std::int64_t pictures_end_ = 0;  // under mux_mutex_
};

// The run's frames and sound from the emulation thread to the encoders.
// Frames come as the VGA gave them (colour indices and the DAC, a few dozen
// KB); a frame equal to the one before is not converted or encoded again:
// the video holds each picture from its first frame's time until the next
// picture's (variable frame rate, on the refresh's time base). The pictures
// go in runs (a key frame and the pictures after it) to a few workers in
// turn, each turning its frames into the video's pictures and encoding them
// with an encoder of its own: one core each, with its pictures and its
// reference frames in its own caches, and no worker waits for another. The
// runs' packets are written in the runs' order. The sound is encoded on a
// thread of its own.
class Pipeline {
 public:
  Pipeline(const fs::path& temp, const std::string& name, Format format, int width, int height)
      : format_(format), width_(width), height_(height) {
    // Runs of half a second of moving pictures: a key frame costs little
    // more than the picture it replaces in the lossless video (0.25 % more
    // bytes than runs of 250), more in the playable one, whose runs are
    // x264's usual.
    run_ = format.lossless ? 32 : 250;
    Plan plan = PlanFor(UsableCores());
    converters_ = plan.converters;
    encoder_ =
        std::make_unique<Encoder>(temp, name, format, width, height, plan.encoders, plan.threads);
    workers_.resize(std::size_t(encoder_->encoders()));
    // Under a limit on threads: as many converters and workers as started,
    // at least one worker.
    std::string failed;
    try {
      sound_thread_ = std::thread([this] { EncodeSound(); });
      for (int i = 0; i < converters_; ++i) converters_threads_.emplace_back([this] { Convert(); });
    } catch (const std::system_error& e) {
      failed = std::strerror(e.code().value());
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      converters_ = int(converters_threads_.size());
    }
    try {
      if (sound_thread_.joinable()) {
        for (std::size_t i = 0; i < workers_.size(); ++i) {
          workers_[i].thread = std::thread([this, i] { Work(int(i)); });
          std::lock_guard<std::mutex> lock(mutex_);
          started_ = int(i) + 1;
        }
      }
    } catch (const std::system_error& e) {
      failed = std::strerror(e.code().value());
    }
    if (started_ == 0) {
      Close(End::kAbandon);
      if (!RoomForAStack()) throw std::bad_alloc();
      throw std::runtime_error("cannot start the recorder's threads: " + failed);
    }
  }
  ~Pipeline() {
    Close(End::kAbandon);
    for (AVFrame* f : free_) av_frame_free(&f);
    for (Worker& w : workers_) {
      for (auto& [index, job] : w.ready) av_frame_free(&job.picture);
    }
    for (auto& [index, run] : runs_) {
      for (AVPacket* p : run.packets) av_packet_free(&p);
    }
  }

  void Sound(std::span<const std::int16_t> samples) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return error_ || sound_.size() < kSoundBlocks; });
    if (error_) throw std::runtime_error(*error_);
    sound_.emplace_back(samples.begin(), samples.end());
    wake_.notify_all();
  }
  void Picture(const platform::Frame& frame) {
    std::int64_t pts = frames_++;
    if (pts > 0 && SamePicture(frame, last_)) return;  // still shown
    last_pts_ = pts;
    last_.width = frame.width;
    last_.height = frame.height;
    last_.pixels = frame.pixels;
    last_.rgb = frame.rgb;
    Push(frame, pts);
  }
  // The seconds the video's pictures cover, from the first (those of a
  // stopped recording end before its sound).
  double PicturesSeconds() {
    return double(encoder_->pictures_end()) * kFrameRate.den / kFrameRate.num;
  }
  // How a recording ends. kWhole: every frame given is encoded. kStop (a
  // stop asked for, Ctrl+C): the encoders end at once, and the file is
  // finished with the pictures they have made (the runs in order up to the
  // first one cut short) and all the sound given, a video that plays to
  // about where the run stopped (the pictures queued for the encoders are
  // left out). kAbandon: nothing more is written, as the file is not kept.
  enum class End { kWhole, kStop, kAbandon };
  // Ends the recording as `end` says, closes the file and returns the first
  // error, if any.
  std::optional<std::string> Finish(End end) {
    // The last picture once more at the last frame's time, so that the
    // video lasts as long as the frames given.
    if (end == End::kWhole && frames_ > 0 && last_pts_ != frames_ - 1) {
      try {
        Push(last_, frames_ - 1);
      } catch (const std::exception&) {
        // The error is the pipeline's, returned below.
      }
    }
    Close(end);
    if (error_) return error_;
    if (end == End::kAbandon) return std::nullopt;
    try {
      // What the encoders still hold (unless they were stopped), then every
      // run still unwritten.
      for (int i = 0; i < started_ && end == End::kWhole; ++i) {
        std::vector<AVPacket*> packets;
        encoder_->Flush(i, packets);
        Deliver(workers_[std::size_t(i)], packets);
      }
      if (end == End::kStop) KeepFirstPicture();
      WriteRuns(true);
      encoder_->Finish();
    } catch (const std::exception& e) {
      return Reason(e);
    }
    return std::nullopt;
  }

 private:
  struct Job {
    platform::Frame frame;
    std::int64_t pts = 0;
    std::uint64_t index = 0;     // the picture's place in the video, from 0
    AVFrame* picture = nullptr;  // made of the frame by a converter, or not yet
  };
  // A run's packets not written yet, and how many it has had.
  struct Run {
    std::vector<AVPacket*> packets;
    std::size_t received = 0;
  };
  struct Worker {
    std::deque<Job> jobs;  // its pictures to come, as the VGA gave them
    std::size_t job_bytes = 0;
    std::deque<std::uint64_t> made;      // those taken from `jobs`, in order
    std::map<std::uint64_t, Job> ready;  // those of `made` that converters made
    // Its runs whose packets are still to come from its encoder, oldest
    // first, with how many each still has to come.
    std::deque<std::pair<std::uint64_t, std::size_t>> owed;
    std::thread thread;
  };
  struct Plan {
    int encoders = 1, threads = 1, converters = 1;
  };
  // Blocks of sound (one a frame) waiting for the sound's thread.
  static constexpr std::size_t kSoundBlocks = 64;
  // The encoders side by side, at most: more hold more runs of packets
  // waiting for the one before, and x264's threads do as well.
  static constexpr int kMaxEncoders = 2;
  // The frames waiting for each worker, in 320x200 frames: beside another,
  // two runs, which keeps both busy while the emulation fills the other's
  // run; alone, a few.
  std::size_t QueueBytes(int encoders) const {
    return (encoders > 1 ? 2 * run_ : 4) * (320 * 200 + sizeof(platform::Frame::rgb));
  }

  // The encoders and x264's frame threads in each: as many threads in all as
  // the memory budget holds, up to one a core, and two encoders rather than
  // one where that holds as many. An encoder costs its reference frames, the
  // frames queued for it and, beside another, a run of packets held while
  // the run before is written; a frame thread costs a frame (more threads
  // than cores, as x264 takes by default, only hold more frames in memory,
  // as the rows a frame thread waits for in the frame before it bound how
  // many can run at once).
  Plan PlanFor(unsigned cores) const {
    double pixels = double(width_) * height_;
    double budget = std::min(kBudgetMaxBytes,
                             kBudgetBytes + kBudgetBytesPerPixel * std::max(0.0, pixels - 1.92e6));
    double left = budget - kProcessBytes;
    double picture = pixels * (format_.lossless ? 3 : 1.5);
    double thread = pixels * (format_.lossless ? kThreadBytesPerPixel444 : kThreadBytesPerPixel420);
    double packet = pixels * (format_.lossless ? kPacketBytesPerPixel444 : kPacketBytesPerPixel420);
    Plan plan;
    int most = 0;
    for (int encoders = 1; encoders <= std::min(kMaxEncoders, int(cores)); ++encoders) {
      // Encoders side by side each make their own pictures between two of
      // theirs. One encoder's frame threads would wait for it: converter
      // threads make its pictures ahead, more beyond a few cores (the
      // playable video's take the longest).
      int converters =
          encoders > 1 ? 0 : int(std::clamp(cores / 4, 1u, format_.lossless ? 2u : 4u));
      double held = encoders > 1 ? double(run_) * packet : 0;
      double each = picture * (converters + 1) + kX264BytesPerPixel * pixels +
                    double(QueueBytes(encoders)) + held;
      int threads = std::min(int((left / encoders - each) / thread), int(cores) / encoders);
      if (threads < 1) {
        if (encoders == 1) plan.converters = converters;
        break;
      }
      if (encoders * threads >= most) {
        most = encoders * threads;
        plan = {encoders, threads, converters};
      }
    }
    return plan;
  }

  void Push(const platform::Frame& frame, std::int64_t pts) {
    std::uint64_t index = next_in_++;
    Worker& w = workers_[std::size_t((index / run_) % std::uint64_t(started_))];
    std::size_t bytes = frame.pixels.size() + sizeof frame.rgb;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] {
      return error_ || w.jobs.empty() || w.job_bytes + bytes <= QueueBytes(started_);
    });
    if (error_) throw std::runtime_error(*error_);
    Job job;
    job.frame = frame;
    job.pts = pts;
    job.index = index;
    w.jobs.push_back(std::move(job));
    w.job_bytes += bytes;
    wake_.notify_all();
  }
  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = what;
    wake_.notify_all();
  }
  // No more frames come: the threads end as `end` says (kWhole: when all is
  // encoded; kStop: the pictures' at once, the sound's when the sound given
  // is; kAbandon: all at once).
  void Close(End end) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      if (end != End::kWhole) stopping_ = true;
      if (end == End::kAbandon) abandoning_ = true;
      wake_.notify_all();
    }
    for (auto& c : converters_threads_) {
      if (c.joinable()) c.join();
    }
    for (auto& w : workers_) {
      if (w.thread.joinable()) w.thread.join();
    }
    if (sound_thread_.joinable()) sound_thread_.join();
  }

  // Worker `which`: its frames into pictures (or the converters' pictures
  // of them), in order, into its encoder.
  void Work(int which) {
    Worker& w = workers_[std::size_t(which)];
    Scratch scratch;
    AVFrame* own = nullptr;  // the picture it makes itself, without converters
    std::vector<AVPacket*> packets;
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (converters_ == 0) {
          wake_.wait(lock, [&] { return error_ || stopping_ || closing_ || !w.jobs.empty(); });
          if (error_ || stopping_ || w.jobs.empty()) break;
          job = Take(w);
          w.made.pop_front();
        } else {
          auto ready = [&] { return !w.made.empty() && w.ready.count(w.made.front()); };
          wake_.wait(lock, [&] {
            return error_ || stopping_ || ready() || (closing_ && w.jobs.empty() && w.made.empty());
          });
          if (error_ || stopping_ || !ready()) break;
          auto it = w.ready.find(w.made.front());
          job = std::move(it->second);
          w.ready.erase(it);
          w.made.pop_front();
        }
        wake_.notify_all();
      }
      try {
        if (!job.picture) {
          if (!own) own = NewPicture();
          MakePicture(job.frame, own, scratch);
          job.picture = own;
        }
        std::uint64_t run = job.index / run_;
        if (w.owed.empty() || w.owed.back().first != run) w.owed.emplace_back(run, 0);
        ++w.owed.back().second;
        encoder_->Picture(which, job.picture, job.pts, job.index % run_ == 0, packets);
        Deliver(w, packets);
      } catch (const std::exception& e) {
        if (job.picture != own) av_frame_free(&job.picture);
        Fail(Reason(e));
        break;
      }
      if (job.picture != own) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(job.picture);
      }
    }
    av_frame_free(&own);
  }
  // A converter: the next frames of the workers that have the fewest
  // pictures coming into pictures, a few ahead of each worker.
  void Convert() {
    Scratch scratch;
    for (;;) {
      Job job;
      Worker* target = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        auto next = [&] {
          Worker* best = nullptr;
          for (int i = 0; i < started_; ++i) {
            Worker& w = workers_[std::size_t(i)];
            if (!w.jobs.empty() && w.made.size() <= std::size_t(converters_) &&
                (!best || w.made.size() < best->made.size())) {
              best = &w;
            }
          }
          return best;
        };
        auto idle = [&] {
          for (int i = 0; i < started_; ++i) {
            if (!workers_[std::size_t(i)].jobs.empty()) return false;
          }
          return true;
        };
        wake_.wait(lock, [&] { return error_ || stopping_ || next() || (closing_ && idle()); });
        target = next();
        if (error_ || stopping_ || !target) return;
        job = Take(*target);
        if (!free_.empty()) {
          job.picture = free_.back();
          free_.pop_back();
        }
        wake_.notify_all();
      }
      try {
        if (!job.picture) job.picture = NewPicture();
        MakePicture(job.frame, job.picture, scratch);
      } catch (const std::exception& e) {
        av_frame_free(&job.picture);
        Fail(Reason(e));
        return;
      }
      job.frame = {};
      std::lock_guard<std::mutex> lock(mutex_);
      std::uint64_t index = job.index;
      target->ready.emplace(index, std::move(job));
      wake_.notify_all();
    }
  }
  // A stop that comes before any picture is written (the run's first
  // second can be queued before an encoder has made one on a busy machine)
  // still leaves a video with a picture: the first, a key frame, out of the
  // first encoder's frame threads, or encoded now. After Close (the threads
  // have ended).
  void KeepFirstPicture() {
    if (encoder_->pictures_end() > 0 || next_in_ == 0) return;
    Worker& w = workers_[0];
    std::vector<AVPacket*> packets;
    if (w.owed.empty()) {
      // Not given to the encoder yet: made by a converter, or still queued.
      Job job;
      if (auto it = w.ready.find(0); it != w.ready.end()) {
        job = std::move(it->second);
        w.ready.erase(it);
      } else if (!w.jobs.empty() && w.jobs.front().index == 0) {
        job = Take(w);
      } else {
        return;
      }
      std::erase(w.made, std::uint64_t(0));
      // (The encoder keeps its own reference to what it needs.)
      struct Freed {
        AVFrame*& picture;
        ~Freed() { av_frame_free(&picture); }
      } freed{job.picture};
      if (!job.picture) {
        job.picture = NewPicture();
        Scratch scratch;
        MakePicture(job.frame, job.picture, scratch);
      }
      w.owed.emplace_back(0, 1);
      encoder_->Picture(0, job.picture, job.pts, true, packets);
    }
    encoder_->Flush(0, packets);
    Deliver(w, packets);
  }
  // The oldest of a worker's frames, now being made into a picture (under
  // mutex_).
  Job Take(Worker& w) {
    Job job = std::move(w.jobs.front());
    w.jobs.pop_front();
    w.job_bytes -= job.frame.pixels.size() + sizeof job.frame.rgb;
    w.made.push_back(job.index);
    return job;
  }
  struct Scratch {
    std::vector<int> columns;
    std::vector<std::uint16_t> rows;
  };
  void MakePicture(const platform::Frame& frame, AVFrame* picture, Scratch& scratch) {
    Check(av_frame_make_writable(picture), "out of memory for the video");
    if (format_.lossless) {
      ScaleToPlanes(frame, width_, height_, picture->data, picture->linesize, scratch.columns);
    } else if (format_.Filled()) {
      ScaleToYuv420Filled(frame, width_, height_, picture->data, picture->linesize, scratch.rows);
    } else {
      ScaleToYuv420(frame, width_, height_, picture->data, picture->linesize, scratch.rows);
    }
  }
  // Packets from a worker's encoder (which come in its pictures' order) to
  // their runs, and the runs that are whole into the file.
  void Deliver(Worker& w, std::vector<AVPacket*>& packets) {
    {
      std::lock_guard<std::mutex> lock(runs_mutex_);
      for (AVPacket*& p : packets) {
        if (w.owed.empty()) {  // more packets than pictures: not an encoder's way
          av_packet_free(&p);
          continue;
        }
        Run& run = runs_[w.owed.front().first];
        run.packets.push_back(p);
        ++run.received;
        if (--w.owed.front().second == 0) w.owed.pop_front();
      }
    }
    packets.clear();
    WriteRuns(false);
  }
  // Writes the packets of the oldest runs unwritten, as far as they are
  // here: the next run's once this one has all its pictures'. With `last`
  // (no more packets come), the runs in order up to the first one cut short
  // (an interrupted recording's), so that the video has no gap. After a
  // write error nothing more is written (the pipeline has the error; the
  // packets still to come are freed with it).
  void WriteRuns(bool last) {
    std::lock_guard<std::mutex> lock(runs_mutex_);
    if (write_failed_) return;
    for (auto it = runs_.begin(); it != runs_.end() && it->first == next_run_;) {
      // Taken out of the run, each freed once written or not.
      std::vector<AVPacket*> packets = std::move(it->second.packets);
      it->second.packets.clear();
      for (std::size_t i = 0; i < packets.size(); ++i) {
        try {
          encoder_->Write(packets[i]);
        } catch (...) {
          write_failed_ = true;
          for (std::size_t j = i; j < packets.size(); ++j) av_packet_free(&packets[j]);
          throw;
        }
        av_packet_free(&packets[i]);
      }
      if (it->second.received < run_) {
        if (last) next_run_ = std::numeric_limits<std::uint64_t>::max();
        break;
      }
      ++next_run_;
      it = runs_.erase(it);
    }
  }
  void EncodeSound() {
    for (;;) {
      std::vector<std::int16_t> block;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return error_ || abandoning_ || closing_ || !sound_.empty(); });
        if (error_ || abandoning_ || sound_.empty()) return;
        block = std::move(sound_.front());
        sound_.pop_front();
        wake_.notify_all();
      }
      try {
        encoder_->Sound(block);
      } catch (const std::exception& e) {
        Fail(Reason(e));
        return;
      }
    }
  }

  AVFrame* NewPicture() {
    AVFrame* f = Made(av_frame_alloc());
    f->format = encoder_->pixel_format();
    f->width = width_;
    f->height = height_;
    int rc = av_frame_get_buffer(f, 0);
    if (rc < 0) {
      av_frame_free(&f);
      Check(rc, "out of memory for the video");
    }
    // The letterbox borders are never drawn: black from the start.
    if (format_.lossless) {
      for (int p = 0; p < 3; ++p) std::memset(f->data[p], 0, std::size_t(f->linesize[p]) * height_);
    }
    return f;
  }
  Format format_;
  int width_, height_;
  std::uint64_t run_ = 32;  // pictures in a run, the first a key frame
  std::unique_ptr<Encoder> encoder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Worker> workers_;
  int started_ = 0;  // workers whose threads run
  // Threads that make the workers' pictures ahead of them (none: each
  // worker makes its own), and the pictures free for them.
  int converters_ = 0;
  std::vector<std::thread> converters_threads_;
  std::vector<AVFrame*> free_;
  std::deque<std::vector<std::int16_t>> sound_;
  std::uint64_t next_in_ = 0;
  // No more frames come; the pictures' threads end at once; all end at once.
  bool closing_ = false, stopping_ = false, abandoning_ = false;
  std::optional<std::string> error_;
  std::thread sound_thread_;
  // The runs' packets on their way to the file, by run, under runs_mutex_.
  std::mutex runs_mutex_;
  std::map<std::uint64_t, Run> runs_;
  std::uint64_t next_run_ = 0;
  bool write_failed_ = false;
  // On the emulation thread: the frames given, and the last picture pushed.
  std::int64_t frames_ = 0, last_pts_ = -1;
  platform::Frame last_;
};

// Each frame's sound, then the frame, into the pipeline.
class VideoHost : public Host {
 public:
  explicit VideoHost(Pipeline& pipeline) : pipeline_(pipeline) {}
  void OnSound(std::span<const std::int16_t> samples, platform::Clocks) override {
    pipeline_.Sound(samples);
  }
  void OnFrame(const platform::Frame& f, platform::Clocks) override { pipeline_.Picture(f); }

 private:
  Pipeline& pipeline_;
};

// Bytes a second of lossless video at 1600x1200 with its sound, as measured
// over the whole run (243 MB); other sizes cost about in proportion to the
// picture's width (800x600: 128 MB, 320x240: 51 MB), as the VGA's pixels
// become blocks of that many more pixels, cheap to predict.
constexpr double kLosslessBytesPerSecond = 2.58e6;

std::string Check(const Options& o) {
  fs::path out = o.record_path;
  std::string ext = out.extension().string();
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".mkv" && ext != ".mp4") return "--record wants a .mkv or .mp4 file name";
  int width = o.picture.width, height = o.picture.height;
  if (width % 2 || height % 2) return "--size for a video wants even numbers";
  // FFmpeg's largest picture (av_image_check_size): (w + 128) x (h + 128)
  // below INT_MAX / 8.
  if (std::int64_t(width + 128) * (height + 128) >= std::numeric_limits<int>::max() / 8) {
    return "--size " + std::to_string(width) + "x" + std::to_string(height) +
           " is too large for a video: FFmpeg's pictures hold (width + 128) x (height + 128) "
           "below 268,435,455 pixels (16384x12288 is the largest 4:3 size)";
  }
  // An MP4's index goes before the data at the end (faststart): the file
  // must be one it can go back in.
  struct stat st {};
  bool stream =
      o.record_path == "-" || (stat(o.record_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
  if (ext == ".mp4" && stream) {
    return "--record " + ShowName(o.record_path) +
           ": an .mp4 is written to a file it can seek in, not a pipe or a device; use .mkv "
           "there";
  }
  return "";
}

int Record(const Options& o, Host* also) {
  fs::path out = o.record_path;
  std::string ext = out.extension().string();
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  int width = o.picture.width, height = o.picture.height;
  Format format;
  format.mp4 = ext == ".mp4";
  // A .mkv is lossless unless asked otherwise; a .mp4 plays everywhere
  // (H.264 High, 4:2:0, AAC) unless asked to be lossless.
  format.lossless = o.quality.empty() ? !format.mp4 : o.quality == "lossless";
  if (!format.lossless && !o.given.Has("--size")) {
    // 4:2:0 keeps one colour for each 2x2 pixels. At 1600x1200 a VGA pixel
    // is 5 pixels wide, and every other column edge would share its colour
    // with the next column (a fringe on every red edge on black). 1280x1200
    // with pixels 5:4 wide shows the same 1600x1200 picture, each VGA pixel
    // 4x6, a whole 2x3 colour samples.
    width = 1280;
    format.pixel_aspect = {5, 4};
  }
  if (format.lossless && format.mp4) {
    std::fprintf(
        stderr,
        "sideways-intro: note: a lossless .mp4 (H.264 4:4:4 in RGB, ALAC) plays in FFmpeg-based "
        "players only; most players, browsers and devices cannot play it\n");
  }
  if (format.lossless && !o.quiet) {
    double seconds =
        std::max(1.0, kIntroSeconds + kClosingScreenSeconds - o.seek_seconds.value_or(0.0));
    double bytes =
        kLosslessBytesPerSecond * seconds * std::sqrt(double(width) * height / (1600.0 * 1200.0));
    std::fprintf(stderr,
                 "sideways-intro: a lossless recording at %dx%d: about %.0f MB for %.0f s\n", width,
                 height, bytes / 1e6, seconds);
  }

  HandleInterruptSignals(nullptr);  // an interrupt from here on removes the file
  // The libraries' own lines stay quiet: what fails is said in one line.
  av_log_set_level(AV_LOG_QUIET);
  int code = 0;
  try {
    OutputFile file(out);
    LibraryLines quiet;  // while the encoders live
    Pipeline pipeline(file.temp(), file.name(), format, width, height);
    VideoHost video(pipeline);
    HostGroup host({&video, also});
    RunSettings settings;
    settings.start = StartPointFor(o);
    settings.tail_seconds = kClosingScreenSeconds;
    settings.progress = Progress::kBar;
    settings.sound_to_end = false;
    settings.stop_at = o.stop_at;
    Harness harness(o, host, settings);
    IntroResult run;
    std::optional<std::string> error;
    try {
      run = harness.Run();
    } catch (const std::exception& e) {
      error = Reason(e);
    }
    code = run.exit_code;
    // An interrupted recording ends here too: its encoders end at once, and
    // the file is finished with what they made and the sound, a video that
    // plays to about that moment. Another signal meanwhile would leave it
    // half done: the finish (well under 100 ms) is not interrupted. After an
    // error the file is not finished: it goes.
    HandleEndingSignals(SIG_IGN);
    std::optional<std::string> finish = pipeline.Finish(error         ? Pipeline::End::kAbandon
                                                        : run.stopped ? Pipeline::End::kStop
                                                                      : Pipeline::End::kWhole);
    HandleInterruptSignals(nullptr);
    if (error) throw std::runtime_error(*error);
    if (finish) throw std::runtime_error(*finish);
    if (harness.frames() == 0) {
      std::fprintf(stderr, "sideways-intro: nothing was recorded\n");
      return code ? code : 1;
    }
    file.Commit();
    if (run.stopped) {
      // The sound is whole to the stop; the pictures may end before it.
      double seconds = double(harness.frames()) * kFrameRate.den / kFrameRate.num;
      double pictures = pipeline.PicturesSeconds();
      char shorter[64] = "";
      if (pictures < seconds - 0.01) {
        std::snprintf(shorter, sizeof shorter, ", its pictures %.2f s", pictures);
      }
      std::fprintf(stderr, "sideways-intro: %s: the first %.2f s%s (the run was cut short)\n",
                   file.name().c_str(), seconds, shorter);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sideways-intro: %s\n", Reason(e).c_str());
    return 1;
  }
  return code;
}

}  // namespace
}  // namespace app

// The module's one entry (kRecordEntry in recorder.h).
extern "C" [[gnu::visibility("default")]] const app::RecordEntries* sideways_intro_record() {
  static const app::RecordEntries entries{app::Check, app::Record};
  return &entries;
}
