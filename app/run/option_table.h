// The command-line grammar of the programs: each option is one row of a
// table (its name, kind, value, parser and target field, the modes it means
// something in, its default and range, its line of --help), and the same
// table drives the parse, the option lists of --help, the combination checks
// and the outputs' names.
//
// Grammar: `--name value` or `--name=value`; a flag takes no value; an
// option with one value may be given once, a repeatable one any number of
// times; a value is never empty; numbers are plain decimals ("12", "2.5"; no
// sign, hex, exponent or spaces); `--` ends the options; a word that is not
// an option is positional (the programs that take none refuse it).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/io/output.h"

namespace app {

// Where an option means something; an option of one mode given in a run of
// the other is refused.
enum OptionMode : unsigned {
  kWindowMode = 1,
  kOfflineMode = 2,
  kEitherMode = kWindowMode | kOfflineMode,
};

enum class OptionKind {
  kFlag,      // --name
  kValue,     // --name VALUE, once
  kRepeated,  // --name VALUE, any number of times
  kOptional,  // --name [VALUE]: the next word unless it is an option, or --name=VALUE
};

// A plain decimal ("12", "0.5", "36000"): digits with at most one point, no
// sign, exponent, hex or space; empty when `text` is none.
std::optional<double> ParseDecimal(std::string_view text);

// A word of the command line in a message, in quotes ('5 '), its control
// characters escaped as ShowName escapes them ('a\nb'), so that the
// message stays one line.
std::string QuoteWord(std::string_view word);

// The words of --help's option lists: `left` (the option and its value) in
// a column of 24, the help text wrapped beside it to 79 columns.
std::string HelpLine(std::string_view left, std::string_view help);

template <class T>
struct OptionRow;

// A row's parser: sets the row's target from `value` (empty for a flag, or
// an optional value left out) or returns why it cannot.
template <class T>
using OptionParser = std::string (*)(const OptionRow<T>& row, std::string_view value, T& target);

template <class T>
struct OptionRow {
  std::string_view name = {};  // "--wav"
  OptionKind kind = OptionKind::kValue;
  std::string_view value_name = {};  // "FILE", in --help
  std::string_view what = {};        // "a frame rate": the value in messages
  OptionParser<T> parse = nullptr;
  std::string_view help = {};  // --help's text for it; empty: not listed
  unsigned modes = kEitherMode;
  // An output of the offline mode: giving it makes the run offline.
  bool makes_offline = false;
  // The default, as --help says it; empty: none worth saying.
  std::string_view default_text = {};
  // The range of a number (inclusive).
  double min = 0, max = 0;
  // Numbers: whole ones only.
  bool whole = false;
  // The output the row names, when it names one: its format, whether a
  // pipe or standard output may take it, and its names when they are not
  // the row's `text` (a repeatable option's).
  bool output = false;
  OutputFormat format = OutputFormat::kAny;
  bool stream = false;
  std::vector<std::string> (*paths)(const T&) = nullptr;
  // The target field of a text or a number.
  std::string T::*text = nullptr;
  double T::*number = nullptr;
  std::optional<double> T::*maybe_number = nullptr;
  int T::*integer = nullptr;
  bool T::*flag = nullptr;
  // Another option it cannot go with, and why ("both set the picture's size").
  std::string_view excludes = {}, excludes_why = {};
  // Another option it is for ("--quality is for --record").
  std::string_view needs = {};
  std::string_view alias = {};  // "-h"
};

// The options given on one command line, in order, by row.
template <class T>
struct GivenOptions {
  std::vector<const OptionRow<T>*> rows;
  bool Has(std::string_view name) const {
    for (const OptionRow<T>* r : rows) {
      if (r->name == name) return true;
    }
    return false;
  }
};

// The parsers of the common kinds, for the rows' `parse`.
template <class T>
std::string SetFlag(const OptionRow<T>& row, std::string_view, T& t) {
  if (row.flag) t.*row.flag = true;
  return {};
}

template <class T>
std::string SetText(const OptionRow<T>& row, std::string_view value, T& t) {
  t.*row.text = std::string(value);
  return {};
}

// The message for a number out of its range or not a number.
template <class T>
std::string NumberProblem(const OptionRow<T>& row, std::string_view value) {
  auto figure = [](double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return std::string(buf);
  };
  return std::string(row.name) + " wants " + std::string(row.what) + " from " + figure(row.min) +
         " to " + figure(row.max) + ", not " + QuoteWord(value);
}

// A number in the row's range into `number`, `maybe_number` or `integer`.
template <class T>
std::string SetNumber(const OptionRow<T>& row, std::string_view value, T& t) {
  std::optional<double> x = ParseDecimal(value);
  if (!x || *x < row.min || *x > row.max || ((row.whole || row.integer) && *x != std::floor(*x))) {
    return NumberProblem(row, value);
  }
  if (row.number) t.*row.number = *x;
  if (row.maybe_number) t.*row.maybe_number = *x;
  if (row.integer) t.*row.integer = int(*x);
  return {};
}

// The outputs that the given options name, for CheckOutputs.
template <class T>
std::vector<OutputName> RowOutputs(const GivenOptions<T>& given, const T& t) {
  std::vector<OutputName> out;
  for (const OptionRow<T>* r : given.rows) {
    if (!r->output) continue;
    bool seen = false;  // a repeatable option's names are listed once
    for (const OutputName& o : out) seen = seen || o.option == r->name;
    if (seen) continue;
    std::vector<std::string> paths;
    if (r->paths) {
      paths = r->paths(t);
    } else if (!(t.*r->text).empty()) {
      paths.push_back(t.*r->text);
    }
    for (std::string& p : paths) out.push_back({std::string(r->name), p, r->format, r->stream});
  }
  return out;
}

// Parses argv[1..] by `table` into `target`; the rows given are added to
// `given` and the words that are not options to `positional`. Returns a
// one-line message for a malformed command line, or an empty string.
template <class T>
std::string ParseWithTable(std::span<const OptionRow<T>> table, int argc, char** argv, T& target,
                           GivenOptions<T>& given, std::vector<std::string>& positional) {
  bool only_positional = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (only_positional || a == "-" || a.size() < 2 || a[0] != '-') {
      positional.emplace_back(a);
      continue;
    }
    if (a == "--") {
      only_positional = true;
      continue;
    }
    std::optional<std::string_view> inline_value;
    if (a.starts_with("--")) {
      if (auto eq = a.find('='); eq != std::string_view::npos) {
        inline_value = a.substr(eq + 1);
        a = a.substr(0, eq);
      }
    }
    const OptionRow<T>* row = nullptr;
    for (const OptionRow<T>& r : table) {
      if (r.name == a || (!r.alias.empty() && r.alias == a)) row = &r;
    }
    if (!row) return "unknown option " + ShowName(std::string(a)) + " (try --help)";
    bool once = row->kind == OptionKind::kValue || row->kind == OptionKind::kOptional;
    if (once && given.Has(row->name)) {
      return std::string(row->name) + " is given twice; it takes one value";
    }
    std::string_view value;
    switch (row->kind) {
      case OptionKind::kFlag:
        if (inline_value) return std::string(a) + " takes no value";
        break;
      case OptionKind::kOptional:
        if (inline_value) {
          value = *inline_value;
          if (value.empty()) return std::string(row->name) + "= wants " + std::string(row->what);
        } else if (i + 1 < argc &&
                   (argv[i + 1][0] != '-' || std::string_view(argv[i + 1]) == "-")) {
          value = argv[++i];
          if (value.empty()) {
            return std::string(row->name) + " wants " + std::string(row->what) +
                   ", not an empty word";
          }
        }
        break;
      case OptionKind::kValue:
      case OptionKind::kRepeated:
        if (inline_value) {
          value = *inline_value;
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return "option " + std::string(row->name) + " needs a value";
        }
        if (value.empty()) {
          return std::string(row->name) + " wants " + std::string(row->what) +
                 ", not an empty word";
        }
        break;
    }
    given.rows.push_back(row);
    if (std::string problem = row->parse(*row, value, target); !problem.empty()) return problem;
  }
  return {};
}

// The rows' combination rules: an option given with the one it excludes, or
// without the one it needs. Returns the first such problem, or an empty
// string.
template <class T>
std::string CheckRowCombinations(const GivenOptions<T>& given) {
  for (const OptionRow<T>* r : given.rows) {
    if (!r->excludes.empty() && given.Has(r->excludes)) {
      return std::string(r->name) + " and " + std::string(r->excludes) + " " +
             std::string(r->excludes_why) + "; give one";
    }
    if (!r->needs.empty() && !given.Has(r->needs)) {
      return std::string(r->name) + " is for " + std::string(r->needs);
    }
  }
  return {};
}

// The --help lines of `table`'s rows that `pick` accepts, in table order.
template <class T, class Pick>
std::string HelpLines(std::span<const OptionRow<T>> table, Pick pick) {
  std::string out;
  for (const OptionRow<T>& r : table) {
    if (r.help.empty() || !pick(r)) continue;
    std::string left(r.name);
    if (!r.alias.empty()) left = std::string(r.alias) + ", " + left;
    if (r.kind == OptionKind::kOptional) {
      left += " [" + std::string(r.value_name) + "]";
    } else if (r.kind != OptionKind::kFlag) {
      left += " " + std::string(r.value_name);
    }
    std::string help(r.help);
    if (!r.default_text.empty()) help += " (default: " + std::string(r.default_text) + ")";
    out += HelpLine(left, help);
  }
  return out;
}

}  // namespace app
