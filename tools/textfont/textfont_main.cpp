// textfont HEIGHT SOURCE.txt OUT.bin: writes the stored glyphs of a text-mode
// font (see text_font.h) from its text art.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "tools/file_io.h"
#include "tools/textfont/text_font.h"

int main(int argc, char** argv) {
  app::PrepareProcess();
  if (argc != 4) {
    std::cerr << "usage: textfont HEIGHT SOURCE.txt OUT.bin\n";
    return 2;
  }
  std::string h = argv[1];
  if (h != "8" && h != "16") {
    std::cerr << "textfont: height must be 8 or 16, not '" << h << "'\n";
    return 2;
  }
  try {
    tools::CheckOutputs({argv[2]}, {{"", argv[3], app::OutputFormat::kAny}});
    auto glyphs = textfont::ParseTextFont(tools::ReadWholeFile(argv[2]), std::stoi(h));
    tools::WriteWholeFile(argv[3], glyphs);
  } catch (const tools::UsageError& e) {
    std::cerr << "textfont: " << e.what() << "\n";
    return 2;
  } catch (const textfont::ParseError& e) {
    std::cerr << "textfont: " << argv[2] << ": " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "textfont: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
