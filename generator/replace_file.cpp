// The replacement of an output, the same on every system, every step taken through
// `Steps`. Its rules are stated in ARCHITECTURE.md, "The replacement"; this is where they
// are carried out.
#include "replace_file.h"

#include <algorithm>
#include <utility>

#include "platform.h"

namespace rw::platform {
namespace replacing {
namespace {

constexpr int kMaxLinks = 40;

class Replacement {
 public:
  Replacement(Steps& steps, const std::string& path, std::string& error, ReplaceNotes& notes)
      : steps_(steps), path_(path), error_(error), notes_(notes) {}

  bool replace(std::span<const std::string_view> pieces, unsigned mode);
  // The file's name, links followed, or "" where the path names no file of the system.
  bool followLinks(std::string& target);

 private:
  // The error: the operation, the file it failed on and what the target holds now.
  bool fail(const char* operation, const std::string& name, Error code, const std::string& kept) {
    error_ = describe(operation, name, code) + "; " + kept;
    return false;
  }

  // Removes a file this replacement created; the text of what stays where that fails.
  std::string removeOwn(Open which, const std::string& name, const char* holds) {
    steps_.close(which);
    const Error code = steps_.remove(name);
    if (code == 0) return {};
    return describe("remove", name, code) + "; it stays, " + holds;
  }

  // A file of its own that stays although the replacement went on or succeeded.
  void warn(const std::string& text) {
    if (text.empty()) return;
    if (!notes_.warning.empty()) notes_.warning += "; ";
    notes_.warning += text;
  }

  // After a failure: a file of the replacement's own that could not be removed is named.
  bool failLeaving(Open which, const std::string& name, const char* holds) {
    const std::string left = removeOwn(which, name, holds);
    if (!left.empty()) error_ += "; " + left;
    return false;
  }

  bool holdsAlready(const std::string& target, std::uint64_t size,
                    std::span<const std::string_view> pieces);
  bool rewriteInPlace(const std::string& target, std::string_view data);
  Error writeOver(std::string_view text, std::uint64_t& size, bool cut, const char*& operation);

  Steps& steps_;
  const std::string& path_;
  std::string& error_;
  ReplaceNotes& notes_;
  std::string kept_;  // what the target holds while nothing was written to it
};

// Follows symbolic links from the path to the name of the file they finally lead to,
// which need not exist yet.
bool Replacement::followLinks(std::string& target) {
  if (const Error code = steps_.checkPath(path_)) return fail("open", path_, code, kept_);
  target = path_;
  for (int links = 0;; ++links) {
    std::string next;
    if (const Error code = steps_.readLink(target, next)) {
      return fail("open", path_, code, kept_);
    }
    if (next.empty()) return true;
    if (links == kMaxLinks) return fail("open", path_, kTooManyLinks, kept_);
    target = std::move(next);
  }
}

// Writes `text` over the open target, which holds `size` bytes (whole old or whole new
// text, at most followed by line feeds), so that it does so again after each step: a
// longer text first gets room of line feeds after the old one; then the text, with line
// feeds up to the size, goes in one write; then the file is cut after the text and
// stored. It is cut also where `cut` is set: after a failure it may be longer than `size`
// says (by line feeds of a room that was written in part). On failure, `operation` names
// the step.
Error Replacement::writeOver(std::string_view text, std::uint64_t& size, bool cut,
                             const char*& operation) {
  operation = "write";
  if (text.size() > size) {
    const std::string room(text.size() - size, '\n');
    const std::string_view piece(room);
    if (const Error code = steps_.write(Open::Target, size, {&piece, 1})) return code;
    size = text.size();
  }
  const std::string fill(size - text.size(), '\n');
  const std::string_view whole[] = {text, fill};
  if (const Error code = steps_.write(Open::Target, 0, whole)) return code;
  if (text.size() < size || cut) {
    operation = "truncate";
    if (const Error code = steps_.truncate(Open::Target, text.size())) return code;
    size = text.size();
  }
  operation = "sync";
  return steps_.sync(Open::Target);
}

// True when the file, of `size` bytes, already holds the concatenation of `pieces`. Where
// it cannot be read, it is replaced as usual.
bool Replacement::holdsAlready(const std::string& target, std::uint64_t size,
                               std::span<const std::string_view> pieces) {
  std::uint64_t total = 0;
  for (std::string_view piece : pieces)
    total += piece.size();
  if (total != size) return false;
  // The file's bytes against the pieces, chunk by chunk.
  std::size_t piece = 0;
  std::size_t at = 0;  // within the piece
  std::uint64_t compared = 0;
  bool same = true;
  const Error code = steps_.readChunks(target, [&](std::string_view chunk) {
    compared += chunk.size();
    while (!chunk.empty() && same) {
      if (piece == pieces.size()) return same = false;  // longer than it was
      const std::string_view rest = pieces[piece].substr(at);
      const std::size_t n = std::min(rest.size(), chunk.size());
      same = rest.substr(0, n) == chunk.substr(0, n);
      chunk.remove_prefix(n);
      at += n;
      if (at == pieces[piece].size()) {
        ++piece;
        at = 0;
      }
    }
    return same;
  });
  return code == 0 && same && compared == total;
}

// The file is written over where it stands, which keeps everything but its text. Its
// old text first goes to a copy beside it; when the new text cannot be written whole,
// the old one is written back, and where that fails too the copy stays and the error
// names it.
bool Replacement::rewriteInPlace(const std::string& target, std::string_view data) {
  if (const Error code = steps_.openExisting(target)) return fail("open", target, code, kept_);
  std::string old;
  if (const Error code = steps_.readAll(Open::Target, old)) {
    return fail("read", target, code, kept_);
  }
  std::string copy;
  if (const Error code = steps_.createBeside(Open::Copy, target, copy)) {
    return fail("create", copy, code, kept_);
  }
  const std::string_view oldPiece(old);
  const char* operation = "write";
  Error code = steps_.write(Open::Copy, 0, {&oldPiece, 1});
  if (code == 0) {
    operation = "sync";
    code = steps_.sync(Open::Copy);
  }
  if (code == 0) {
    operation = "close";
    code = steps_.close(Open::Copy);
  }
  if (code != 0) {
    fail(operation, copy, code, kept_);
    return failLeaving(Open::Copy, copy, "holding part of the old text");
  }

  std::uint64_t size = old.size();
  code = writeOver(data, size, false, operation);
  if (code == 0) {
    steps_.close(Open::Target);
    warn(removeOwn(Open::Copy, copy, "holding the old text"));
    return true;
  }
  // The new text could not be written whole: the old one goes back.
  error_ = describe(operation, target, code);
  const char* ignored = nullptr;
  if (writeOver(old, size, true, ignored) != 0) {
    error_ += "; its old text is in " + copy;
    return false;
  }
  steps_.close(Open::Target);
  error_ += "; its old text was written back";
  return failLeaving(Open::Copy, copy, "holding the old text");
}

bool Replacement::replace(std::span<const std::string_view> pieces, unsigned mode) {
  kept_ = "nothing was changed";
  // A symbolic link stays: the file it names is replaced, or created where it is missing.
  std::string target;
  if (!followLinks(target)) return false;
  Found found;
  if (const Error code = steps_.inspect(target, found)) return fail("open", path_, code, kept_);
  if (found.kind == Found::Directory) return fail("open", path_, kIsDirectory, kept_);
  if (found.kind == Found::Other) return fail("open", path_, kNotRegular, kept_);
  const bool exists = found.kind == Found::Regular;
  kept_ = exists ? "the file keeps its old text" : "no file was created";
  // Files left beside it by earlier runs are named, before this one makes any.
  if (steps_.listBeside(target, notes_.leftBeside) != 0) notes_.leftBeside.clear();
  // A file that already holds the new text is left as it is: nothing is made, written,
  // stored or moved, and it keeps its inode (file ID) and times.
  if (exists && holdsAlready(target, found.size, pieces)) return true;

  std::string joined;
  auto data = [&]() -> std::string_view {
    if (pieces.size() == 1) return pieces[0];
    if (joined.empty()) {
      for (std::string_view piece : pieces)
        joined.append(piece);
    }
    return joined;
  };
  // Other names (hard links) stay with the file only where it is written in place.
  if (exists && found.links > 1) return rewriteInPlace(target, data());

  std::string temporary;
  if (const Error code = steps_.createBeside(Open::Temporary, target, temporary)) {
    return fail("create", temporary, code, kept_);
  }
  auto abandon = [&](const char* operation, Error code) {
    fail(operation, temporary, code, kept_);
    return failLeaving(Open::Temporary, temporary, "holding part of the new text");
  };
  if (exists) {
    // What the new file cannot be given, it would lose: then the old one is written over.
    if (!steps_.carryOver(target, Open::Temporary)) {
      warn(removeOwn(Open::Temporary, temporary, "empty"));
      return rewriteInPlace(target, data());
    }
  } else if (const Error code = steps_.giveMode(Open::Temporary, mode)) {
    return abandon("chmod", code);
  }
  if (const Error code = steps_.write(Open::Temporary, 0, pieces)) return abandon("write", code);
  if (const Error code = steps_.sync(Open::Temporary)) return abandon("sync", code);
  if (const Error code = steps_.close(Open::Temporary)) return abandon("close", code);
  const Error code = steps_.moveTo(temporary, target, exists);
  if (code == 0) return true;
  if (exists || !steps_.nameTaken(code)) return abandon("rename", code);
  // A name that showed nothing and yet is taken: on Windows, a symbolic link to a file that
  // does not exist yet, which a rename would put a file in place of. The file is created
  // through it.
  warn(removeOwn(Open::Temporary, temporary, "empty"));
  return writeFile(path_, pieces, mode, error_);
}

}  // namespace

bool replaceFile(Steps& steps, const std::string& path, std::span<const std::string_view> pieces,
                 unsigned mode, std::string& error, ReplaceNotes& notes) {
  error.clear();
  notes = ReplaceNotes{};
  return Replacement(steps, path, error, notes).replace(pieces, mode);
}

std::vector<std::string> filesLeftBeside(Steps& steps, const std::string& path) {
  std::string error;
  ReplaceNotes notes;
  std::string target;
  if (!Replacement(steps, path, error, notes).followLinks(target) ||
      steps.listBeside(target, notes.leftBeside) != 0) {
    return {};
  }
  return notes.leftBeside;
}

}  // namespace replacing

std::vector<std::string> filesLeftBeside(const std::string& path) {
  const std::unique_ptr<replacing::Steps> steps = replacing::systemSteps();
  return replacing::filesLeftBeside(*steps, path);
}

bool replaceFile(const std::string& path, std::span<const std::string_view> pieces, unsigned mode,
                 std::string& error, ReplaceNotes& notes) {
  const std::unique_ptr<replacing::Steps> steps = replacing::systemSteps();
  return replacing::replaceFile(*steps, path, pieces, mode, error, notes);
}

}  // namespace rw::platform
