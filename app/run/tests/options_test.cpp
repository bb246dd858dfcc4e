// The intro's command line: the grammar of the option table, the
// combination checks and the outputs' names it gives.
#include "app/run/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/run/option_table.h"

namespace app {
namespace {

// Parses `args` (without the program's name); the error is empty on success.
std::optional<Options> Parse(std::vector<std::string> args, std::string& error) {
  // The program's name goes in before any pointer is taken: inserting at the front shifts the
  // strings and may reallocate the vector, which would leave earlier pointers dangling.
  args.insert(args.begin(), "sideways-intro");
  std::vector<char*> argv;
  // The pointers lead into the strings of args, a by-value copy, so they are writable and stay
  // valid until this function returns.
  for (std::string& a : args) argv.push_back(a.data());
  return ParseOptions(int(argv.size()), argv.data(), error);
}

// Each row must fail to parse and say why. The --native and --size pair stands in both orders, so
// the refusal can't depend on which came first.
TEST(Options, RefusesMalformedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    // A piece the message must contain, so the wording around it may change. A doubled backslash
    // is one printed backslash: a real newline in the argument must come out as the two characters
    // \n.
    std::string gist;
  } cases[] = {
      // Empty values, in both forms.
      {{"--wav", ""}, "--wav wants a file name, not an empty word"},
      {{"--flac="}, "--flac wants a file name"},
      {{"--frames", ""}, "--frames wants a folder"},
      {{"--record="}, "--record wants a file name"},
      {{"--capture-dir="}, "--capture-dir wants a folder"},
      {{"--frame-hashes", ""}, "--frame-hashes wants"},
      {{"--timeline="}, "--timeline= wants"},
      {{"--timeline", ""}, "--timeline wants"},
      // Numbers are plain decimals.
      {{"--seek", "0x10"}, "not '0x10'"},
      {{"--seek", " 5"}, "not ' 5'"},
      {{"--seek", "5 "}, "not '5 '"},
      {{"--seek", "+5"}, "not '+5'"},
      {{"--seek", "1e3"}, "not '1e3'"},
      {{"--seek", "36000.5"}, "0 to 36000"},
      {{"--fps", "nan"}, "--fps wants a frame rate from 1 to 10000"},
      {{"--volume", "50.5"}, "--volume wants a whole number"},
      {{"--screenshot", "0x5:a.png"}, "wants SECONDS:FILE.png"},
      {{"--size", "0x10x600"}, "16x12 to 16384x16384"},
      {{"--time-of-day", "1 :00:00"}, "HH:MM:SS"},
      {{"--gus-port", "0x220"}, "hexadecimal port"},
      {{"--gus-port", "-220"}, "hexadecimal port"},
      // The grammar.
      {{"--seek"}, "--seek needs a value"},
      {{"--mute=yes"}, "--mute takes no value"},
      {{"--wav", "a.wav", "--wav", "b.wav"}, "--wav is given twice"},
      {{"--loud"}, "unknown option --loud"},
      {{"stray"}, "unexpected word 'stray'"},
      // Combinations.
      {{"--native", "--size", "800x600"}, "--native and --size"},
      {{"--size", "800x600", "--native"}, "--native and --size"},
      {{"--seek", "5", "--start-at", "face"}, "--seek and --start-at"},
      {{"--quality", "high"}, "--quality is for --record"},
      {{"--headless", "--volume", "5"}, "--volume is for the window, and --headless makes"},
      {{"--wav", "a.wav", "--capture", "5:c.png"}, "(offline, --screenshot saves a picture)"},
      {{"--quiet"}, "--quiet is for an offline run"},
      {{"--stop-at", "2"}, "--stop-at is for an offline run"},
      {{"--seek", "60", "--screenshot", "5:e.png"}, "before the start"},
      // The words a message shows keep it one line: control characters
      // escaped, and a long name whole.
      {{"a\nb"}, "unexpected word 'a\\nb':"},
      {{"--lo\x1b[2Jud"}, "unknown option '--lo\\x1B[2Jud' (try --help)"},
      {{"--seek", "5\r"}, "not '5\\x0D'"},
      {{"--seek", "60", "--screenshot", "5:e\n.png"}, "5:'e\\n.png' lies before the start"},
      {{"--seek", "60", "--screenshot", "5:" + std::string(200, 'x') + ".png"},
       std::string(200, 'x') + ".png lies before the start (--seek 60)"},
  };
  for (const Case& c : cases) {
    // A fresh string for each row, so that a message left by an earlier row can't satisfy this
    // one.
    std::string error;
    EXPECT_FALSE(Parse(c.args, error)) << c.args.front();
    EXPECT_NE(error.find(c.gist), std::string::npos)
        << c.args.front() << ": '" << error << "' lacks '" << c.gist << "'";
    // Newline (0x0A), carriage return (0x0D) and escape (0x1B) all lie below 0x20. Without the
    // cast, a signed char would make bytes from 0x80 up negative, and UTF-8 text would fail too.
    EXPECT_TRUE(std::none_of(error.begin(), error.end(), [](char ch) {
      return static_cast<unsigned char>(ch) < 0x20;
    })) << error;
  }
}

// One long command line mixes the --name=value and --name value forms, then the fields and the
// output names are checked against it.
TEST(Options, SetsTheTargetsOfTheRows) {
  std::string error;
  auto o = Parse({"--seek=12.5", "--wav", "-", "--size", "800x600", "--fps", "35", "--gus-port",
                  "240", "--time-of-day", "23:59:50", "--screenshot", "20:a.png", "--screenshot",
                  "30:b.png", "--timeline", "--quiet", "--stop-at", "40"},
                 error);
  // ASSERT rather than EXPECT, since the lines below dereference o.
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->seek_seconds, 12.5);
  EXPECT_EQ(o->wav_path, "-");
  EXPECT_EQ(o->picture.width, 800);
  EXPECT_EQ(o->picture.height, 600);
  EXPECT_FALSE(o->picture.native);
  EXPECT_EQ(o->fps, 35);
  // The port is read as hexadecimal without a prefix: the word 240 gives 0x240, which is 576.
  EXPECT_EQ(o->gus_port, 0x240);
  // Seconds since midnight: 82800 + 3540 + 50 = 86390.
  EXPECT_EQ(o->time_of_day, 23 * 3600 + 59 * 60 + 50);
  // --screenshot may be repeated and its values add up in order, while a second --wav is refused.
  // The size is asserted before the indexing below.
  ASSERT_EQ(o->screenshots.size(), 2u);
  EXPECT_EQ(o->screenshots[1].path, "b.png");
  EXPECT_TRUE(o->timeline);
  EXPECT_TRUE(o->timeline_path.empty());  // "--quiet" is the next option, not its file
  EXPECT_TRUE(o->quiet);
  EXPECT_EQ(o->stop_at, 40);
  // --quiet and --stop-at are refused outside an offline run, so this command line parses only
  // because it is one.
  EXPECT_TRUE(o->Offline());

  // The outputs, each with its format and whether a stream may take it.
  std::vector<OutputName> names = OutputNames(*o);
  // One sound file and two pictures. --timeline was given without a file, so it adds no name.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].option, "--wav");
  EXPECT_TRUE(names[0].stdout_allowed);
  EXPECT_EQ(names[1].option, "--screenshot");
  EXPECT_EQ(names[1].format, OutputFormat::kPng);
  EXPECT_EQ(names[2].path, "b.png");

  // The defaults, and a window run.
  auto w = Parse({"--volume", "40", "--scale", "integer", "-h"}, error);
  // Asking for help is a successful parse with a flag set, not an error.
  ASSERT_TRUE(w) << error;
  EXPECT_TRUE(w->help);
  auto d = Parse({"--volume", "40", "--scale", "integer"}, error);
  ASSERT_TRUE(d) << error;
  EXPECT_FALSE(d->Offline());
  EXPECT_EQ(d->volume, 40);
  EXPECT_EQ(d->scale, ScaleMode::kInteger);
  // No --size and no --gus-port were given, so these are the values that the options start with.
  EXPECT_EQ(d->picture.width, 1600);
  EXPECT_EQ(d->picture.height, 1200);
  EXPECT_EQ(d->gus_port, 0x220);
}

// Walks the table itself, so a new row without help text, or one that Usage leaves out, fails here
// without a change to the test.
TEST(Options, HelpListsEveryRow) {
  for (const OptionRow<Options>& row : OptionTable()) {
    EXPECT_FALSE(row.help.empty()) << row.name;
    std::string name(row.name);
    // A name either opens its line after two spaces or follows a short form and a comma, as --help
    // does in "-h, --help".
    EXPECT_TRUE(Usage().find("  " + name) != std::string::npos ||
                Usage().find(", " + name) != std::string::npos)
        << row.name;
  }
  for (std::string_view line : {"-h, --help", "--version", "--quiet", "For testing:"})
    EXPECT_NE(Usage().find(line), std::string::npos) << line;
}

// At least one digit and at most one point, on either side of the digits; signs, exponents,
// prefixes and spaces are refused.
TEST(Options, DecimalsArePlain) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {{"12", 12},
               {"0.5", 0.5},
               {"7.", 7},
               {".5", 0.5},
               {"", std::nullopt},
               {".", std::nullopt},
               {"1.2.3", std::nullopt},
               {"-1", std::nullopt},
               {"1e2", std::nullopt},
               {"inf", std::nullopt},
               {"0x1", std::nullopt},
               {"1 ", std::nullopt}};
  // Comparing optionals keeps a refusal apart from a parsed 0. Exact equality is fine because 12,
  // 7 and 0.5 have exact binary forms.
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << "'" << c.text << "'";
}

}  // namespace
}  // namespace app
