// The reader of JSON with comments and the in-place edit of a settings file, on any text.
// Telling where the parts are written changes nothing of what is read, and strict JSON
// reads as JSON with comments to the same tree.
// For a text that reads as JSON with comments with an object at the top, the edited text
// reads again; its instructions value is the configured list; every other member of the
// top-level object is written as it was, in the same order; every comment outside the
// replaced value is still there, in order; the bytes before and after the change are the
// old ones; and a second edit changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "json.h"
#include "json_equal.h"
#include "settings_text.h"

namespace {

const std::vector<std::string> kFiles = {".ai/base/core/git.md", "docs/R&D \"1\"\t\xE2\x80\xA8.md"};

std::string_view spanned(std::string_view text, rw::json::Span span) {
  return text.substr(span.begin, span.end - span.begin);
}

rw::json::Value expectedList() {
  rw::json::Value list = rw::json::Value::array();
  for (const std::string& file : kFiles) {
    rw::json::Value entry = rw::json::Value::object();
    entry.set("file", rw::json::Value::string(file));
    list.items.push_back(std::move(entry));
  }
  return list;
}

// The index of the member that holds the instructions, or the number of members.
std::size_t instructionsIndex(const rw::json::CommentedText& doc) {
  for (std::size_t i = doc.members.size(); i-- > 0;) {
    if (doc.members[i].key == rw::kInstructionsKey) return i;
  }
  return doc.members.size();
}

// Key and value as written, of every member but the one at `skip`.
std::vector<std::pair<std::string_view, std::string_view>> otherMembers(
    std::string_view text, const rw::json::CommentedText& doc, std::size_t skip) {
  std::vector<std::pair<std::string_view, std::string_view>> found;
  for (std::size_t i = 0; i < doc.members.size(); ++i) {
    if (i == skip) continue;
    found.emplace_back(spanned(text, doc.members[i].keySpan),
                       spanned(text, doc.members[i].valueSpan));
  }
  return found;
}

std::vector<std::string_view> commentsOutside(std::string_view text,
                                              const rw::json::CommentedText& doc,
                                              rw::json::Span replaced) {
  std::vector<std::string_view> found;
  for (const rw::json::Span& comment : doc.comments) {
    if (comment.begin >= replaced.begin && comment.end <= replaced.end) continue;
    found.push_back(spanned(text, comment));
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::optional<rw::json::CommentedText> before = rw::json::readCommented(text, error);

  // Telling where the parts are written changes nothing of what is read.
  std::string plainError;
  std::optional<rw::json::Value> plain =
      rw::json::read(text, rw::json::Dialect::WithComments, plainError);
  RW_FUZZ_CHECK(plain.has_value() == before.has_value());
  if (plain) {
    RW_FUZZ_CHECK(rw::test_support::jsonEqual(*plain, before->value));
  } else {
    RW_FUZZ_CHECK(plainError == error);
  }

  // Strict JSON is JSON with comments, read the same.
  std::optional<rw::json::Value> strict = rw::json::read(text, rw::json::Dialect::Strict, error);
  if (strict) {
    RW_FUZZ_CHECK(before.has_value());
    RW_FUZZ_CHECK(before->comments.empty());
    RW_FUZZ_CHECK(rw::test_support::jsonEqual(*strict, before->value));
  }

  std::optional<std::string> edited = rw::commentedSettingsText(text, kFiles);
  if (!before || before->value.kind != rw::json::Kind::Object) {
    RW_FUZZ_CHECK(!edited.has_value());
    return 0;
  }
  RW_FUZZ_CHECK(edited.has_value());
  std::optional<rw::json::CommentedText> after = rw::json::readCommented(*edited, error);
  if (!after) std::fprintf(stderr, "edited text rejected: %s\n", error.c_str());
  RW_FUZZ_CHECK(after.has_value());
  RW_FUZZ_CHECK(after->value.kind == rw::json::Kind::Object);

  const rw::json::Value* list = after->value.find(rw::kInstructionsKey);
  RW_FUZZ_CHECK(list != nullptr && rw::test_support::jsonEqual(*list, expectedList()));

  const std::size_t old = instructionsIndex(*before);
  const bool present = old < before->members.size();
  RW_FUZZ_CHECK(after->members.size() == before->members.size() + (present ? 0 : 1));
  RW_FUZZ_CHECK(instructionsIndex(*after) == old);
  RW_FUZZ_CHECK(otherMembers(text, *before, old) == otherMembers(*edited, *after, old));

  const rw::json::Span replaced = present ? before->members[old].valueSpan : rw::json::Span{};
  RW_FUZZ_CHECK(commentsOutside(text, *before, replaced) ==
                commentsOutside(*edited, *after, rw::json::Span{}));

  // The bytes around the change are the old ones: around the replaced value, or before the
  // last member's value (or the opening brace) and from the closing brace on.
  std::size_t keptHead = before->valueSpan.begin + 1;
  std::size_t keptTail = before->valueSpan.end - 1;
  if (present) {
    keptHead = replaced.begin;
    keptTail = replaced.end;
  } else if (!before->members.empty()) {
    keptHead = before->members.back().valueSpan.end;
  }
  const std::string_view tail = text.substr(keptTail);
  RW_FUZZ_CHECK(std::string_view(*edited).substr(0, keptHead) == text.substr(0, keptHead));
  RW_FUZZ_CHECK(edited->size() >= tail.size() &&
                std::string_view(*edited).substr(edited->size() - tail.size()) == tail);

  RW_FUZZ_CHECK(rw::commentedSettingsText(*edited, kFiles) == *edited);
  return 0;
}
