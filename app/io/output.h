// The hosts' and tools' input and output library (intro_io, which links
// only libpng and libsndfile): pictures (the offline scaler, PNG), sound
// files (WAV, FLAC) and the one way every output is written. A regular file
// is written under a temporary name and renamed into place when complete,
// so an error or an interrupted run never leaves a half-written file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frame.h"

namespace app {

// A picture of w x h pixels, 0x00RRGGBB; with `alpha`, 0xAARRGGBB (the
// top byte the pixel's opacity).
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;
  bool alpha = false;
};

// The frame at the display's 4:3 aspect with crisp pixels, `width` x
// `height` (letterboxed when that is not 4:3). Each output pixel takes the
// source pixel under its centre, so rows and columns repeat by the exact
// factor where it is whole.
Image ScaleFrame(const platform::Frame& frame, int width, int height);
// The same into `out`, reusing its storage.
void ScaleFrame(const platform::Frame& frame, int width, int height, Image& out);
// The frame stretched to w x h the same way, its colour indices looked up in
// `palette`, into the rectangle at `dst` whose rows are `pitch` words apart.
// `columns` is scratch space kept by the caller.
void ScaleInto(const platform::Frame& frame, const std::uint32_t* palette, std::uint32_t* dst,
               std::size_t pitch, int w, int h, std::vector<int>& columns);
Image NativeFrame(const platform::Frame& frame);

// How a frame becomes a picture: scaled to width x height as ScaleFrame
// does, or at the VGA's own resolution; a palette PNG (the frame has at
// most 256 colours), or with `rgb` a 24-bit one of the same pixels.
struct PictureSize {
  bool native = false;
  int width = 1600, height = 1200;
  bool rgb = false;
};

// A picture of at most 256 colours: each pixel an index into `palette`
// (0x00RRGGBB), as a palette PNG stores it.
struct IndexedImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> index;
  std::vector<std::uint32_t> palette;
};
// The picture ScaleFrame makes (or, with `native`, NativeFrame), with the
// same pixels, as indices: the frame's colours, each once, in the order of
// the DAC entries first showing them (and black for the letterbox borders).
// False when that takes more than 256 colours (all 256 entries distinct,
// none black, and borders), `out` then unspecified.
bool IndexedFrame(const platform::Frame& frame, int width, int height, bool native,
                  IndexedImage& out);

// --- Writing an output ---------------------------------------------------
//
// Every file the hosts and the tools write goes through OutputFile:
//
//   app::OutputFile out("a.wav");   // or "-" for standard output
//   out.Write(bytes);               // or hand out.fd() / out.temp() to a library
//   out.Commit();                   // the file appears whole under its name
//
// A regular file (or a new name) is written to a temporary file of its own
// beside it, `.NAME.PID.XXXXXX.partial` (at most 32 bytes of NAME, so that
// it fits wherever NAME does; PID the writing process's id), locked while it
// is written and renamed over NAME by Commit(); a write error removes it at
// once (its message says so where it cannot), an OutputFile destroyed
// without a commit removes it, and a signal handler about to end the process
// removes it with AbandonPendingFiles(). What a process that was killed left
// is removed by the next one that writes beside it: a temporary file of that
// exact name whose process no longer exists and whose lock is free. What is
// written in place is decided by the file's type, never by its name: a FIFO,
// a character device and "-" (standard output) are written in place and
// never replaced or removed; a regular file is replaced whatever its name
// (/dev/shm/x.wav, /proc/self/cwd/x.wav). A symbolic link keeps the link,
// also one that points at a name that does not exist yet: the file it names
// is written. A replaced file keeps its owner, its access ACL, its user
// attributes (user.*) and its mode; where the new file cannot take them
// (another user's file, an attribute refused), where the file has other
// names (hard links) or where another file is mounted over it, the finished
// bytes are copied into it at Commit() instead of a rename, once the space
// for them is reserved in it: a full disk leaves the file as it was.
//
// Before a run, CheckOutputs() checks every name at once (exit status 2 for
// a refusal); the OutputFiles are made when the run starts (a FIFO's open
// waits for its reader there). An encoder in the process writes through
// Write() (an AVIO write callback, say), or opens temp() itself; seekable()
// says whether it may go back to patch a header. A helper process is given
// temp() and registered with SetWriter(), so that a forced end kills it.
//
// Errors throw OutputError, whose message is one line naming the file and
// the reason ("cannot write a.wav: No space left on device"). SIGPIPE and
// SIGXFSZ should be ignored (PrepareProcess() does), so that a closed pipe
// and a file size limit come back as write errors.

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OutputFile {
 public:
  explicit OutputFile(std::filesystem::path path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // The name as given ("-" for standard output).
  const std::filesystem::path& path() const { return path_; }
  // Where the bytes go until Commit(): the temporary file, or the special
  // file itself ("/dev/stdout" for "-"). A library or a helper process may
  // open this name and write it instead of using fd().
  const std::filesystem::path& temp() const { return temp_; }
  // The name for messages: the path, or "standard output".
  std::string name() const;
  bool in_place() const { return in_place_; }
  // Whether the destination can seek (a regular file); a pipe or a terminal
  // cannot, and a format that rewrites its header must do without.
  bool seekable() const { return seekable_; }
  // The open descriptor (unbuffered; Write's buffer is flushed first).
  int fd();
  // Buffered writes; all of `bytes` or an OutputError.
  void Write(std::span<const std::uint8_t> bytes);
  void Write(std::string_view text);
  // Throws the write error `err` (an errno value) for this file, `note`
  // after the reason; the temporary file is removed first (the message says
  // so where it cannot be).
  [[noreturn]] void Fail(int err, std::string_view note = {});
  // A helper process writing the file, ended with it on a forced exit.
  void SetWriter(int pid);
  // Flushes, closes and renames into place; throws on any error.
  void Commit();

 private:
  void Flush();
  void CopyBack();
  // Removes the temporary file now; "" or a note that it is left.
  std::string Discard();
  std::filesystem::path path_, temp_, target_;
  int fd_ = -1;
  bool in_place_ = false, seekable_ = false, committed_ = false;
  bool copy_back_ = false;  // Commit copies into the target instead of renaming
  bool discarded_ = false;  // the temporary file was removed after an error
  std::vector<std::uint8_t> buffer_;
  int slot_ = -1;  // in the table AbandonPendingFiles() reads
};

// A name for messages: as it is, or quoted with escapes ('a\nb.wav') when
// it holds a control character, so that a message stays one line.
std::string ShowName(const std::filesystem::path& path);

// Kills the writers of the files still pending and removes their temporary
// files; from then on no OutputFile makes or renames a file (they fail), so
// that what is left stays as it is. Only async-signal-safe calls: for a
// signal handler about to _Exit.
void AbandonPendingFiles();
// A function AbandonPendingFiles() runs last (async-signal-safe, like it):
// the clean-up of an output made of many files (a frame folder).
void SetAbandonHook(void (*hook)());

// What an output holds, for the check of its name's extension.
enum class OutputFormat { kAny, kPng, kWav, kFlac, kVideo, kFolder };

// One output of a run, for CheckOutputs.
struct OutputName {
  std::string option;  // as the user wrote it, for messages: "--wav"
  std::filesystem::path path;
  OutputFormat format = OutputFormat::kAny;
  bool stdout_allowed = false;  // "-" means standard output
};

// Everything about a run's outputs that can be known before it starts: the
// folder exists and can be written, the name fits (NAME_MAX, PATH_MAX, with
// the temporary name and a folder's frame names), an existing file may be
// written by this user (a read-only file or another user's is refused, not
// replaced), neither the file nor its folder is append-only or immutable (no
// temporary file could be renamed or removed there), the name is no folder
// (or is one, for kFolder) and no socket or block device, a symbolic link
// leads somewhere (no loop), the extension says the format, no two outputs
// are one file, none lies inside an output folder, at most one goes to
// standard output, and not one that was closed at the start. Returns a
// one-line reason, or an empty string.
std::string CheckOutputs(const std::vector<OutputName>& outputs);
// Whether `path` is the process's standard output: "-", or a name of the
// file, pipe or terminal it is open on (/dev/stdout).
bool IsStandardOutput(const std::filesystem::path& path);
// Whether standard output was closed when the process started (then "-" is
// refused rather than written to /dev/null).
bool StandardOutputClosedAtStart();
// CheckOutputs for one file of any format; throws OutputError.
void CheckWritable(const std::filesystem::path& path);

// A PNG of `image` in memory, with fixed settings (no time stamp): the same
// picture gives the same bytes. `repeated_rows`: many rows equal the one
// above (a scaled picture); those go through the "up" filter, as zeros.
std::vector<std::uint8_t> EncodePng(const Image& image, bool repeated_rows = false);
// The same written as a file. Throws OutputError.
void WritePng(const std::filesystem::path& path, const Image& image, bool repeated_rows = false);
void WritePng(OutputFile& file, const Image& image, bool repeated_rows = false);
// A palette PNG of `image` (1, 2, 4 or 8 bits a pixel, as few as its
// colours take), with the same fixed settings and row filters: a third of
// the work of the RGB picture, and about half its bytes.
std::vector<std::uint8_t> EncodePng(const IndexedImage& image, bool repeated_rows = false);

// Writes a whole file at once (text or bytes).
void WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Streams 16-bit stereo audio to WAV or FLAC (by the file's extension
// unless a format is given). A WAV file that cannot seek (a pipe) gets the
// streaming header, whose lengths say "unknown".
class AudioFile {
 public:
  enum class Format { kByExtension, kWav, kFlac };
  // `frames`: how many frames will be written, where the caller knows; a
  // WAV on a stream (a pipe, standard output) then carries the exact
  // lengths, as a WAV file does, instead of the largest. A WAV file of more
  // than 4 GiB is written as RF64; a WAV stream of more is refused (an
  // OutputError), and a WAV that grows past 4 GiB without a length given
  // fails there rather than wrap its lengths.
  AudioFile(const std::filesystem::path& path, int sample_rate,
            Format format = Format::kByExtension, std::optional<std::uint64_t> frames = {});
  ~AudioFile();
  void Write(std::span<const std::int16_t> interleaved);
  void Commit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether `frames` of 16-bit stereo fit a WAV's 32-bit lengths (4 GiB).
bool WavFits(std::uint64_t frames);
// Why a WAV stream of more cannot be written, with the limit's length at
// `sample_rate`.
std::string WavLimitText(int sample_rate);

// For a program's main, before anything else: descriptors 0, 1 and 2 that
// are closed are opened on /dev/null (so that no file or connection a
// library opens later becomes standard output), SIGPIPE and SIGXFSZ are
// ignored (a closed pipe or a size limit is a write error, not death), and
// every signal that would end the process removes the pending files first
// (HandleEndingSignals(nullptr)).
void PrepareProcess();
// The signals that end the process unless handled: all but the program's
// own faults (SIGSEGV, SIGABRT, ...) and SIGPIPE and SIGXFSZ.
std::vector<int> EndingSignals();
// Installs `handler` for every one of EndingSignals(); nullptr: remove the
// pending files and _Exit with 128 + the signal's number.
void HandleEndingSignals(void (*handler)(int));

// Writes `text` to standard output and flushes it; returns 0, or 1 after
// one line on standard error when it could not be written.
int PrintStandardOutput(const char* program, std::string_view text);
// Writes `text` to `stream` (standard output or error) at once; a failure
// on standard output is remembered for FinishStandardOutput.
void WriteStream(std::FILE* stream, std::string_view text);
// Flushes standard output; returns `code`, or 1 after one line on standard
// error when the output was lost (a full disk, a closed pipe).
int FinishStandardOutput(const char* program, int code);

}  // namespace app
