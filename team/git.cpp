/*
 * Runs git as a child program and turns what it prints into listings, file contents, object names
 * and sizes. The parsers work on text alone and start nothing; BatchReader does the same for
 * output that arrives in pieces, so large contents need not be held twice. Git's reading methods
 * are built on call() and stream(), which SystemGit carries out through platform::Programs.
 * Answers are matched to the names asked for by position, so a missing object still takes a place,
 * while an empty optional for the whole result means that the call or its output failed.
 */
#include "git.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform.h"
#include "text.h"

namespace rw::team {
namespace {

// The next field of `text` from `at` up to `delimiter`, and `at` moved past it.
std::optional<std::string_view> field(std::string_view text, std::size_t& at, char delimiter) {
  // Without the delimiter `at` stays where it was and nothing is returned, so a cut-off last field
  // is never taken for a whole one.
  const std::size_t end = text.find(delimiter, at);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view out = text.substr(at, end - at);
  at = end + 1;
  return out;
}

}  // namespace

// Calls `each(first, second, third, path)` for every "<first> <second> <third>\t<path>\0"
// record of `text`.
template <typename Each>
void forEachRecord(std::string_view text, Each&& each) {
  // Each field is read only if the one before it was found. The first incomplete record ends the
  // loop, and the records before it have already been passed on. The views given to `each` point
  // into `text`.
  std::size_t at = 0;
  while (at < text.size()) {
    auto first = field(text, at, ' ');
    auto second = first ? field(text, at, ' ') : std::nullopt;
    auto third = second ? field(text, at, '\t') : std::nullopt;
    auto path = third ? field(text, at, '\0') : std::nullopt;
    if (!path) break;
    each(*first, *second, *third, *path);
  }
}

// A stage other than 0 marks an unmerged path, which is kept out of the listing and named in
// `conflicted` if the caller passed one.
Listing parseIndex(std::string_view text, std::vector<std::string>* conflicted) {
  Listing out;
  forEachRecord(text, [&](std::string_view mode, std::string_view sha, std::string_view stage,
                          std::string_view path) {
    if (stage != "0") {
      // Git lists the stages of a path one after another, so comparing with the last name is
      // enough: stages 1, 2 and 3 of "a.txt" add it once.
      if (conflicted && (conflicted->empty() || conflicted->back() != path))
        conflicted->emplace_back(path);
      return;
    }
    out[std::string(path)] = Entry{std::string(mode), std::string(sha), std::string(path)};
  });
  return out;
}

// Here the second field is the object's type and the third its name, where the index has name and
// stage. The type is not kept; the mode still tells the kinds apart.
Listing parseTree(std::string_view text) {
  Listing out;
  forEachRecord(text, [&](std::string_view mode, std::string_view, std::string_view sha,
                          std::string_view path) {
    out[std::string(path)] = Entry{std::string(mode), std::string(sha), std::string(path)};
  });
  return out;
}

// Feeds the whole text as one piece, so it follows the same rules as a streamed read.
std::optional<std::vector<std::optional<std::string>>> parseBatch(std::string_view text,
                                                                  std::size_t count) {
  BatchReader reader(count);
  reader.feed(text);
  return reader.finish();
}

// Reads from the right, because a name that git echoes back may itself hold spaces. For "abc blob
// 12" the last spaces are at 8 and 3, giving the type "blob" and size 12, so 13 bytes are awaited.
// Called only inside the try block of feed(), which handles the exceptions that reserve() may
// throw.
void BatchReader::header() {
  // "<sha> <type> <size>", or "<name> missing" / "<name> ambiguous".
  const std::string_view line = header_;
  const std::size_t lastSpace = line.rfind(' ');
  // A space at position 0 is ruled out first, since `lastSpace - 1` would wrap round and search
  // the whole line again.
  const std::size_t typeSpace = lastSpace == std::string_view::npos || lastSpace == 0
                                    ? std::string_view::npos
                                    : line.rfind(' ', lastSpace - 1);
  std::optional<unsigned long long> size;
  if (typeSpace != std::string_view::npos) {
    const std::string sizeText(line.substr(lastSpace + 1));
    char* end = nullptr;
    const unsigned long long value = std::strtoull(sizeText.c_str(), &end, 10);
    // strtoull() accepts a minus sign and wraps the value, so the sign is refused here. A number
    // too large comes back as the greatest value and is caught by the limit below.
    if (!sizeText.empty() && *end == '\0' && sizeText[0] != '-') size = value;
  }
  if (!size) {
    out_.emplace_back();  // "missing", "ambiguous"
  } else {
    // A tree, commit or tag gets an empty answer, but its content must still be counted off, or
    // its bytes would be read as the next header.
    keep_ = line.substr(typeSpace + 1, lastSpace - typeSpace - 1) == "blob";
    // Leaves room for the line feed added below, which would otherwise overflow to 0.
    if (*size >= std::numeric_limits<std::size_t>::max()) {
      broken_ = true;
      return;
    }
    remaining_ = static_cast<std::size_t>(*size) + 1;  // the content and its line feed
    inContent_ = true;
    out_.emplace_back();
    if (keep_) {
      out_.back().emplace();
      out_.back()->reserve(remaining_ - 1);
    }
  }
  header_.clear();
}

// Takes pieces cut at any point, within a header or a content, and keeps its place in the members
// between calls. Anything after the last awaited answer is ignored. Running out of memory is
// recorded and not thrown, so it does not pass through the code that delivers the pieces;
// Git::read() throws it afterwards.
void BatchReader::feed(std::string_view piece) {
  try {
    while (!piece.empty() && !broken_ && (inContent_ || out_.size() < count_)) {
      if (inContent_) {
        const std::size_t take = std::min(remaining_, piece.size());
        // The content, without the line feed that ends it.
        const std::size_t content = remaining_ == take ? take - 1 : take;
        if (keep_) out_.back()->append(piece.substr(0, content));
        remaining_ -= take;
        piece.remove_prefix(take);
        if (remaining_ == 0) inContent_ = false;
        continue;
      }
      const std::size_t end = piece.find('\n');
      // A header without its line feed yet is kept in header_ until the next piece completes it.
      header_.append(piece.substr(0, end));
      if (end == std::string_view::npos) return;
      piece.remove_prefix(end + 1);
      header();
    }
  } catch (const std::length_error&) {
    broken_ = true;  // a size no buffer can hold
    out_.clear();
  } catch (const std::bad_alloc&) {
    broken_ = true;
    outOfMemory_ = true;
    out_.clear();
    // Gives the memory back at once, as the program may still be sending output.
    out_.shrink_to_fit();
    header_.clear();
    header_.shrink_to_fit();
  }
}

// Refuses an output that stopped within a content or before the last answer. The answers are moved
// out, so this is to be called once, after the last feed().
std::optional<std::vector<std::optional<std::string>>> BatchReader::finish() {
  if (broken_ || inContent_ || out_.size() < count_) return std::nullopt;
  return std::move(out_);
}

// Splits at every single space: "a  b" gives "a", an empty field and "b", while a space at the end
// adds no field. The views point into `line`.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    fields.push_back(line.substr(0, space));
    line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
  }
  return fields;
}

// Takes a line of git's raw diff format: a colon, old mode, new mode, old name, new name and
// status, then a tab and the path. It counts when either side is a gitlink, so adding or removing
// a submodule is included.
std::optional<GitlinkChange> gitlinkChange(std::string_view line) {
  const std::size_t tab = line.find('\t');
  if (line.empty() || line[0] != ':' || tab == std::string_view::npos) return std::nullopt;
  // The colon at position 0 means that the tab is at 1 or later, so `tab - 1` cannot wrap.
  const std::vector<std::string_view> fields = fieldsOf(line.substr(1, tab - 1));
  if (fields.size() < 5 || (fields[0] != kGitlinkMode && fields[1] != kGitlinkMode))
    return std::nullopt;
  // A side that is no gitlink, or whose name is all zeros, gives an empty string: there is no
  // commit to name on that side.
  auto commit = [](std::string_view sha, std::string_view mode) {
    return mode == kGitlinkMode && sha.find_first_not_of('0') != std::string_view::npos
               ? std::string(sha)
               : std::string();
  };
  return GitlinkChange{std::string(line.substr(tab + 1)), commit(fields[2], fields[0]),
                       commit(fields[3], fields[1])};
}

// Joins the lines of git's error output into one, trimmed and without blank lines: "fatal: a\r\n
// b\n" becomes "fatal: a b".
std::string gitWords(const platform::ProgramResult& result) {
  std::string words;
  std::string_view rest = result.errors;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ')
      line.remove_prefix(1);
    if (!line.empty()) words += (words.empty() ? "" : " ") + std::string(line);
  }
  return words.empty() ? std::string("git gave no reason") : words;
}

std::optional<std::string> staleLockFix(std::string_view words) {
  static constexpr std::string_view kExists = ".lock': File exists";
  const std::size_t end = words.find(kExists);
  if (end == std::string_view::npos) return std::nullopt;
  const std::size_t start = words.rfind('\'', end);
  if (start == std::string_view::npos) return std::nullopt;
  // The 5 takes in ".lock", at whose start `end` points. From "'/r/.git/index.lock': File exists"
  // the result is "/r/.git/index.lock"; the backward search begins before the closing quote and so
  // finds the opening one.
  const std::string lock(words.substr(start + 1, end + 5 - start - 1));
  return "if no other git is running, " + lock + " was left by one that stopped: remove it (rm '" +
         lock + "') and run it again";
}

// The separator is added once the text holds something, so empty parts at the front leave no
// separator behind, while empty parts further on do.
std::string joined(const std::vector<std::string>& parts, std::string_view with) {
  std::string text;
  for (const std::string& part : parts)
    text += (text.empty() ? "" : std::string(with)) + part;
  return text;
}

SystemGit::SystemGit(std::string top, std::string gitDir)
    : top_(std::move(top)), gitDir_(std::move(gitDir)) {}

// These options belong to git itself and must come before the subcommand, which is the first
// element of `args`.
std::vector<std::string> SystemGit::arguments(const std::vector<std::string>& args) const {
  std::vector<std::string> all;
  all.reserve(args.size() + 4);
  // No pager, no replacement of objects, and the repository named whatever the
  // environment of a hook says.
  all.insert(all.end(), {"--no-pager", "--no-replace-objects"});
  if (gitDir_.empty()) {
    all.insert(all.end(), {"-C", top_});
  } else {
    all.push_back("--git-dir=" + gitDir_);
  }
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

platform::ProgramResult SystemGit::call(const std::vector<std::string>& args,
                                        std::optional<std::string_view> input) const {
  return stream(args, input, {});
}

// Starts one program and waits for it through next(). call() comes here with an empty sink and
// finds the output in the result.
platform::ProgramResult SystemGit::stream(const std::vector<std::string>& args,
                                          std::optional<std::string_view> input,
                                          const std::function<void(std::string_view)>& sink) const {
  platform::Programs programs;
  programs.start(
      "git", arguments(args),
      input ? std::optional<std::string>(std::string(*input)) : std::optional<std::string>(), sink);
  std::optional<std::pair<int, platform::ProgramResult>> ended = programs.next();
  return ended ? std::move(ended->second) : platform::ProgramResult{};
}

// For a Git that has only call(): the sink gets the whole output in one piece after git has ended.
// SystemGit goes the other way, with call() written on its own stream(); a class that keeps this
// stream() must not do so, or the two would call each other without end.
platform::ProgramResult Git::stream(const std::vector<std::string>& args,
                                    std::optional<std::string_view> input,
                                    const std::function<void(std::string_view)>& sink) const {
  platform::ProgramResult result = call(args, input);
  if (sink) {
    sink(result.output);
    result.output.clear();
  }
  return result;
}

// `out` is filled even when git fails, so the return value has to be checked.
bool Git::run(const std::vector<std::string>& args, std::string& out,
              std::optional<std::string_view> input) const {
  platform::ProgramResult result = call(args, input);
  out = std::move(result.output);
  return result.ok;
}

namespace {

// The object names, one a line, as `cat-file --batch` takes them; nothing when one holds a
// line feed.
std::optional<std::string> batchInput(const std::vector<std::string>& names) {
  std::string input;
  for (const std::string& name : names) {
    // Such a name would be read as two requests, and every later answer would belong to the wrong
    // name.
    if (name.find('\n') != std::string::npos) return std::nullopt;
    input += name;
    input += '\n';
  }
  return input;
}

}  // namespace

// The answer at each position belongs to the name at that position, and is empty for a missing
// object or one that is no blob. No names need no git at all.
std::optional<std::vector<std::optional<std::string>>> Git::read(
    const std::vector<std::string>& names) const {
  if (names.empty()) return std::vector<std::optional<std::string>>();
  const std::optional<std::string> input = batchInput(names);
  if (!input) return std::nullopt;
  BatchReader reader(names.size());
  if (!stream({"cat-file", "--batch"}, *input, [&](std::string_view piece) {
         reader.feed(piece);
       }).ok)
    return std::nullopt;
  // Asked before finish(), which reports a lack of memory as an empty result, like any other
  // broken output.
  if (reader.outOfMemory()) throw std::bad_alloc();
  return reader.finish();
}

// Lends git further object directories through its environment variable for the length of one
// read. All directories are checked before the variable is set, so an early return leaves it
// untouched.
std::optional<std::vector<std::optional<std::string>>> Git::read(
    const std::vector<std::string>& names, const std::vector<std::string>& alternates) const {
  if (alternates.empty()) return read(names);
#ifdef _WIN32
  constexpr char kSeparator = ';';
#else
  constexpr char kSeparator = ':';
#endif
  static const std::string kVariable = "GIT_ALTERNATE_OBJECT_DIRECTORIES";
  const std::optional<std::string> before = platform::environment(kVariable);
  // Directories already named there stay in front: "/a" with the alternate "/b" becomes "/a:/b",
  // or "/a;/b" on Windows.
  std::string value = before.value_or(std::string());
  for (const std::string& directory : alternates) {
    // A directory git would read as a quoted one, or as two, is not handed over.
    if (directory.empty() || directory.front() == '"' ||
        directory.find(kSeparator) != std::string::npos)
      return std::nullopt;
    value += (value.empty() ? "" : std::string(1, kSeparator)) + directory;
  }
  platform::setEnvironment(kVariable, value);
  std::optional<std::vector<std::optional<std::string>>> texts;
  try {
    texts = read(names);
  } catch (const std::bad_alloc&) {
    platform::setEnvironment(kVariable, before);  // restored when memory runs out too
    throw;
  }
  platform::setEnvironment(kVariable, before);
  return texts;
}

// A name that git cannot resolve gives an empty string in its place, through parseObjectIds().
std::optional<std::vector<std::string>> Git::objectIds(
    const std::vector<std::string>& names) const {
  const std::optional<std::string> input = batchInput(names);
  std::string out;
  if (!input || !run({"cat-file", "--batch-check=%(objectname)"}, out, *input)) return std::nullopt;
  return parseObjectIds(out, names.size());
}

// A found object prints its name alone, any other answer holds a space: "abc\nfoo missing\n" with
// count 2 gives "abc" and an empty string. Each line needs its line feed, so output that was cut
// off gives nothing.
std::optional<std::vector<std::string>> parseObjectIds(std::string_view text, std::size_t count) {
  std::vector<std::string> ids;
  std::size_t at = 0;
  while (ids.size() < count) {
    auto line = field(text, at, '\n');
    if (!line) return std::nullopt;
    ids.emplace_back(line->find(' ') == std::string_view::npos ? std::string(*line)
                                                               : std::string());
  }
  return ids;
}

// Expects lines of name, type and size. "abc blob 12" gives 12, while a tree or a missing object
// gives an empty entry that keeps the positions; too few lines make the whole result empty.
std::optional<std::vector<std::optional<std::size_t>>> parseSizes(std::string_view text,
                                                                  std::size_t count) {
  std::vector<std::optional<std::size_t>> out;
  for (std::string_view line : text::lines(text)) {
    if (out.size() == count) break;
    const std::vector<std::string_view> fields = fieldsOf(line);
    // The checks keep std::stoull() from throwing: it gets digits only, at least one, and at most
    // 19 of them, which always fit in 64 bits.
    if (fields.size() == 3 && fields[1] == "blob" &&
        fields[2].find_first_not_of("0123456789") == std::string_view::npos && !fields[2].empty() &&
        fields[2].size() < 20) {
      out.push_back(static_cast<std::size_t>(std::stoull(std::string(fields[2]))));
    } else {
      out.push_back(std::nullopt);
    }
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

}  // namespace rw::team
