// The replacement of a user's file, the same on every system: links followed to the file
// they name; a new file written beside it and moved over it in one step, where that keeps
// all a plain write keeps; otherwise the file written over in place, its old text first
// copied beside it. Only files this replacement created are ever removed, and any that
// stays is named in the error.
#include "replace_file.h"

#include <utility>

#include "platform.h"

namespace rw::platform {
namespace replacing {
namespace {

constexpr int kMaxLinks = 40;
// The code of a step that could not give the new file all the old one has; never shown.
constexpr Error kNotCarried = 1;

class Replacement {
 public:
  Replacement(const std::string& path, std::string& error, Fault fault, void* context)
      : path_(path), error_(error), fault_(fault), context_(context) {}

  // Runs one step: the fault's code where the tests set one, else the step's own.
  template <class Run>
  Error step(Step which, Run&& run) {
    if (fault_ != nullptr) {
      if (const Error code = fault_(which, context_)) return code;
    }
    return std::forward<Run>(run)();
  }

  bool fail(const char* operation, const std::string& name, Error code) {
    error_ = describe(operation, name, code);
    return false;
  }

  // Removes a file this replacement created; where that fails, the error names it.
  void removeOwn(Step which, const std::string& name, const char* holds) {
    const Error code = step(which, [&] { return remove(name); });
    if (code == 0) return;
    if (error_.empty()) {
      error_ = describe("remove", name, code);
    } else {
      error_ += "; " + std::string(holds) + " is in " + name;
    }
  }

  bool followLinks(std::string& target);
  bool replace(std::string_view data, unsigned mode);
  bool rewriteInPlace(const std::string& target, std::string_view data);

 private:
  const std::string& path_;
  std::string& error_;
  Fault fault_;
  void* context_;
};

// Follows symbolic links from the path to the name of the file they finally lead to,
// which need not exist yet.
bool Replacement::followLinks(std::string& target) {
  target = path_;
  for (int links = 0;; ++links) {
    std::string next;
    if (const Error code = step(Step::FollowLink, [&] { return readLink(target, next); })) {
      return fail("open", path_, code);
    }
    if (next.empty()) return true;
    if (links == kMaxLinks) return fail("open", path_, kTooManyLinks);
    target = std::move(next);
  }
}

// The file is written over where it stands, which keeps everything but its text. Its
// old text first goes to a copy beside it; when the new text cannot be written whole,
// the old one is written back, and where that fails too the copy stays and the error
// names it.
bool Replacement::rewriteInPlace(const std::string& target, std::string_view data) {
  File file;
  if (const Error code = step(Step::OpenTarget, [&] { return openExisting(target, file); })) {
    return fail("open", path_, code);
  }
  std::string old;
  if (const Error code = step(Step::ReadOld, [&] { return readAll(file, old); })) {
    return fail("read", path_, code);
  }
  std::string copyName;
  File copy;
  if (const Error code =
          step(Step::CreateCopy, [&] { return createBeside(target, copyName, copy); })) {
    return fail("open", path_, code);
  }
  Error code = step(Step::WriteCopy, [&] { return writeOver(copy, old); });
  if (code == 0) code = step(Step::CloseCopy, [&] { return copy.close(); });
  if (code != 0) {
    fail("write", copyName, code);
    copy = File();
    removeOwn(Step::RemoveCopy, copyName, "its old text");
    return false;
  }
  code = step(Step::WriteNew, [&] { return writeOver(file, data); });
  if (code == 0) {
    removeOwn(Step::RemoveCopy, copyName, "its old text");
    return error_.empty();
  }
  fail("write", path_, code);
  if (step(Step::WriteBack, [&] { return writeOver(file, old); }) == 0) {
    removeOwn(Step::RemoveCopy, copyName, "its old text");
  } else {
    error_ += "; its old text is in " + copyName;
  }
  return false;
}

bool Replacement::replace(std::string_view data, unsigned mode) {
  if (const Error code = checkPath(path_)) return fail("open", path_, code);
  // A symbolic link stays: the file it names is replaced, or created where it is missing.
  std::string target;
  if (!followLinks(target)) return false;
  Found found;
  if (const Error code = step(Step::Inspect, [&] { return inspect(target, found); })) {
    return fail("open", path_, code);
  }
  if (found.kind == Found::Directory) return fail("open", path_, kIsDirectory);
  if (found.kind == Found::Other) return fail("open", path_, kNotRegular);
  const bool exists = found.kind == Found::Regular;
  // Other names (hard links) stay with the file only where it is written in place.
  if (exists && found.links > 1) return rewriteInPlace(target, data);

  std::string temporary;
  File file;
  if (const Error code =
          step(Step::CreateTemporary, [&] { return createBeside(target, temporary, file); })) {
    return fail("open", path_, code);
  }
  auto abandon = [&](const char* operation, Error code) {
    fail(operation, path_, code);
    file = File();
    removeOwn(Step::RemoveTemporary, temporary, "the new file");
    return false;
  };
  if (exists) {
    // What the new file cannot be given, it would lose: then the old one is written over.
    if (step(Step::CarryOver, [&] { return carryOver(target, file) ? 0 : kNotCarried; }) != 0) {
      file = File();
      removeOwn(Step::RemoveTemporary, temporary, "an unused new file");
      return error_.empty() && rewriteInPlace(target, data);
    }
  } else if (const Error code = step(Step::CarryOver, [&] { return giveMode(file, mode); })) {
    return abandon("chmod", code);
  }
  if (const Error code = step(Step::WriteTemporary, [&] { return writeOver(file, data); })) {
    return abandon("write", code);
  }
  if (const Error code = step(Step::CloseTemporary, [&] { return file.close(); })) {
    return abandon("close", code);
  }
  const Error code = step(Step::MoveTemporary, [&] { return moveTo(temporary, target, exists); });
  if (code == 0) return true;
  if (exists || !nameTaken(code)) return abandon("rename", code);
  // A name that showed nothing and yet is taken: on Windows, a symbolic link to a file that
  // does not exist yet (Wine shows no such link at all), which a rename would put a file in
  // place of. The file is created through it.
  removeOwn(Step::RemoveTemporary, temporary, "an unused new file");
  return error_.empty() && writeFile(path_, data, mode, error_);
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view data, unsigned mode, std::string& error,
                 Fault fault, void* context) {
  error.clear();
  return Replacement(path, error, fault, context).replace(data, mode);
}

}  // namespace replacing

bool replaceFile(const std::string& path, std::string_view data, unsigned mode,
                 std::string& error) {
  return replacing::replaceFile(path, data, mode, error, nullptr, nullptr);
}

}  // namespace rw::platform
