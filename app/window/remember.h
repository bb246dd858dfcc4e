// What the window keeps between runs: its place and size on the desktop,
// the volume and the mute, in a small text file of the user's configuration
// ($XDG_CONFIG_HOME/sideways-intro/window.conf, else ~/.config/...), read at
// the start and written at the end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app::window {

struct WindowMemory {
  int x = 0, y = 0;           // the window's top left corner on the desktop
  int width = 0, height = 0;  // its size out of fullscreen, 320x240 and up
  int volume = 100;           // 0..100
  bool muted = false;
};

// The file's name from the environment's XDG_CONFIG_HOME (when absolute)
// or HOME; empty when there is neither.
std::filesystem::path MemoryPath();

// The file's text, and back: none for a text that is not one this program
// wrote (a line it does not know, a number out of its range, a part
// missing), with the reason in `why`.
std::string FormatMemory(const WindowMemory& m);
std::optional<WindowMemory> ParseMemory(std::string_view text, std::string& why);

// The memory kept: none when there is no file, and none with a line in
// `warning` when it cannot be read, is no regular file (a FIFO, a device or
// a folder is not read), is larger than any this program writes (at most
// that much is read), or is damaged or foreign.
std::optional<WindowMemory> ReadMemory(const std::filesystem::path& path, std::string& warning);
// Writes the file (its folders made as needed, the file replaced whole);
// false with a line in `warning` when it cannot, or when the name is
// something other than a regular file (nothing is written through a FIFO or
// a device).
bool WriteMemory(const std::filesystem::path& path, const WindowMemory& m, std::string& warning);

}  // namespace app::window
