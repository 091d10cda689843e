// Standards documents: splitting a Markdown document into level-2 sections, and
// merging a project's override sections into the base sections under locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace rw {

// The text of one field of a section. Usually a view into the bytes of the document the
// section came from, which the caller keeps for as long as the section is used; only a
// text that differs from the document (lines that ended in a carriage return and a line
// feed, lines cut apart by a title line) has storage of its own, shared by every copy of
// the section (counted without atomic operations: copies stay in one thread). It reads
// like a std::string_view.
class SectionText : public std::string_view {
 public:
  using std::string_view::string_view;
  SectionText() = default;
  // Refers to `text`, which must outlive every copy.
  SectionText(std::string_view text) : std::string_view(text) {}
  // Takes `text` over as storage of its own.
  SectionText(std::string&& text);
  // Refers to `size` bytes of `document` from `start`, and notes whether the document
  // holds a line feed right before them and two right after them (see `framed`).
  static SectionText within(std::string_view document, std::size_t start, std::size_t size);

  SectionText(const SectionText& other) : std::string_view(other), bits_(other.bits_) {
    if (Storage* storage = this->storage()) ++storage->references;
  }
  SectionText(SectionText&& other) noexcept
      : std::string_view(other), bits_(std::exchange(other.bits_, 0)) {}
  SectionText& operator=(const SectionText& other) {
    SectionText copy(other);
    swap(copy);
    return *this;
  }
  SectionText& operator=(SectionText&& other) noexcept {
    SectionText taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~SectionText() {
    Storage* storage = this->storage();
    if (storage != nullptr && --storage->references == 0) delete storage;
  }

  // True when the text has storage of its own instead of referring to a document.
  bool ownsText() const { return storage() != nullptr; }
  // The text with the line feed before it and the two after it, as one view into its
  // document, when the document holds them there; otherwise an empty view.
  std::string_view framed() const {
    if (empty() || (bits_ & kFramed) != kFramed) return std::string_view();
    return std::string_view(data() - 1, size() + 3);
  }

 private:
  struct Storage {
    std::size_t references;
    std::string text;
  };
  // The storage's address, whose lowest bits (always zero) hold two flags instead.
  static constexpr std::uintptr_t kLineFeedBefore = 1;
  static constexpr std::uintptr_t kLineFeedsAfter = 2;
  static constexpr std::uintptr_t kFramed = kLineFeedBefore | kLineFeedsAfter;

  Storage* storage() const { return reinterpret_cast<Storage*>(bits_ & ~kFramed); }
  void swap(SectionText& other) noexcept {
    std::swap(static_cast<std::string_view&>(*this), static_cast<std::string_view&>(other));
    std::swap(bits_, other.bits_);
  }

  std::uintptr_t bits_ = 0;
};

struct Section {
  SectionText Heading;
  SectionText Content;
  bool IsLocked = false;
  SectionText SourceFile;
};

struct ParseResult {
  std::string FileTitle;
  std::vector<Section> Sections;
};

struct FileBlock {
  std::string FileTitle;
  std::vector<Section> Sections;
};

// The sections refer to the bytes of `markdown`, which must outlive them: a temporary
// string is refused.
ParseResult parse(std::string_view markdown, std::string_view sourceFile);
template <class T>
requires std::is_same_v<T, std::string> ParseResult parse(T&& markdown, std::string_view sourceFile)
= delete;

struct MergeResult {
  std::vector<Section> merged;
  std::vector<std::string> warnings;
};

MergeResult merge(const std::vector<Section>& base, const std::vector<Section>& override);
// The same, taking the base sections over instead of copying them.
MergeResult merge(std::vector<Section>&& base, const std::vector<Section>& override);

// The warning for an override aimed at a locked base section.
std::string lockWarning(const Section& baseSection);

}  // namespace rw
