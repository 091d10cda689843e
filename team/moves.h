// The one rule for moving a standards pointer, the same in the hook, the CI check and the
// rollout: a change may move a pointer forward to a commit that the project has not moved
// away from before. Any other move (back to an ancestor, sideways, or back to a pointer
// the project's history already left, such as a withdrawn release) needs the trailer
// "Standards-Move-Back: <reason>" in the commit message.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace rw::team {

inline constexpr std::string_view kMoveBackTrailer = "Standards-Move-Back";

// Answers about the standards repository's history.
class Ancestry {
 public:
  virtual ~Ancestry() = default;
  // Whether `ancestor` is `commit` or one of its ancestors; nothing when it cannot tell
  // (an object the repository does not have).
  virtual std::optional<bool> isAncestor(const std::string& ancestor,
                                         const std::string& commit) = 0;
};

enum class MoveKind {
  Forward,   // to a descendant the project never left
  Back,      // to an ancestor of the pointer before
  Sideways,  // to a commit on another line of history
  Return,    // to a commit the project's history moved away from before
  Unknown,   // the standards repository cannot tell (objects missing)
};

// What a move of a pointer from `from` (empty: the pointer is new) to `to` is, given the
// commits the project's history has moved the pointer away from.
MoveKind classifyMove(const std::string& from, const std::string& to,
                      const std::set<std::string>& left, Ancestry& ancestry);

// Whether a move of this kind needs the trailer.
inline bool needsTrailer(MoveKind kind) {
  return kind != MoveKind::Forward && kind != MoveKind::Unknown;
}

// The reason of the message's "Standards-Move-Back: <reason>" line (a trailer line, the
// key matched without regard to letter case, the reason not empty); nothing without one.
std::optional<std::string> moveBackReason(std::string_view message);

}  // namespace rw::team
