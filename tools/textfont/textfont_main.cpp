// textfont HEIGHT SOURCE.txt OUT.bin: writes the stored glyphs of a text-mode
// font (see text_font.h) from its text art.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/textfont/text_font.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: textfont HEIGHT SOURCE.txt OUT.bin\n";
    return 2;
  }
  std::string h = argv[1];
  if (h != "8" && h != "16") {
    std::cerr << "textfont: height must be 8 or 16, not '" << h << "'\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "textfont: cannot read " << argv[2] << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    auto glyphs = textfont::ParseTextFont(text.str(), std::stoi(h));
    std::filesystem::path out = argv[3], temp = out;
    temp += ".partial";
    {
      std::ofstream f(temp, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(glyphs.data()), std::streamsize(glyphs.size()));
      if (!f.flush()) {
        std::cerr << "textfont: cannot write " << out.string() << "\n";
        std::filesystem::remove(temp);
        return 1;
      }
    }
    std::filesystem::rename(temp, out);
  } catch (const textfont::ParseError& e) {
    std::cerr << "textfont: " << argv[2] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
