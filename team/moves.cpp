/*
 * Sorts a pointer move into a kind by asking the standards history at most two questions, and
 * finds the reason a commit message gives for a move that goes back.
 */
#include "moves.h"

#include "text.h"

namespace rw::team {

MoveKind classifyMove(const std::string& from, const std::string& to,
                      const std::set<std::string>& left, Ancestry& ancestry) {
  // Tested before ancestry, since a commit left earlier can also be a descendant of `from` and
  // would otherwise pass as Forward.
  if (left.count(to) != 0) return MoveKind::Return;
  if (from.empty()) return MoveKind::Forward;
  const std::optional<bool> forward = ancestry.isAncestor(from, to);
  if (!forward) return MoveKind::Unknown;
  if (*forward) return MoveKind::Forward;
  const std::optional<bool> back = ancestry.isAncestor(to, from);
  if (!back) return MoveKind::Unknown;
  return *back ? MoveKind::Back : MoveKind::Sideways;
}

std::optional<std::string> moveBackReason(std::string_view message) {
  std::optional<std::string> reason;
  for (std::string_view line : text::lines(message)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= kMoveBackTrailer.size() || line[kMoveBackTrailer.size()] != ':') continue;
    bool same = true;
    for (std::size_t i = 0; i < kMoveBackTrailer.size() && same; ++i) {
      char c = line[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      char k = kMoveBackTrailer[i];
      if (k >= 'A' && k <= 'Z') k = static_cast<char>(k - 'A' + 'a');
      same = c == k;
    }
    if (!same) continue;
    std::string_view rest = text::trim(line.substr(kMoveBackTrailer.size() + 1));
    // A later matching line replaces an earlier one, so the last nonempty reason wins; an empty
    // one leaves it standing.
    if (!rest.empty()) reason = std::string(rest);
  }
  return reason;
}

}  // namespace rw::team
