/*
 * Builds the benchmark texts by appending to one string, choosing words and line kinds with draws
 * from a generator seeded per call. Every draw advances that generator, so adding, dropping or
 * moving one changes the text that follows it. The base and override documents share no state:
 * they match only through the "Rule <n>" headings and the section count the caller passes on.
 */
#include "synthetic.h"

#include <array>
#include <string_view>

namespace rw::bench {
namespace {

constexpr std::array<std::string_view, 32> kWords = {
    "always", "never",  "prefer",   "avoid",   "tests",    "errors",  "names",   "modules",
    "review", "commit", "branch",   "secrets", "inputs",   "outputs", "logging", "metrics",
    "cache",  "retry",  "timeout",  "queue",   "schema",   "version", "release", "document",
    "small",  "clear",  "explicit", "checked", "isolated", "pure",    "stable",  "déjà vu",
};

void appendLine(Rng& rng, std::string& out) {
  switch (rng.below(16)) {
    case 0:
      out += '\n';  // a blank line
      return;
    case 1:
      // The fence closes within the same append, so it cannot swallow the next section's heading.
      out += "```\n# not a title inside a fence\n```\n";
      return;
    default:
      break;
  }
  out += "- ";
  std::size_t words = 6 + rng.below(9);
  for (std::size_t i = 0; i < words; ++i) {
    if (i > 0) out += ' ';
    out += kWords[rng.below(kWords.size())];
  }
  out += ".\n";
}

void appendBody(Rng& rng, std::string& out, std::size_t sectionBytes) {
  std::size_t start = out.size();
  // Measured from this section's start, since out already holds the earlier ones; the last line
  // may run past sectionBytes.
  while (out.size() - start < sectionBytes)
    appendLine(rng, out);
}

}  // namespace

std::uint64_t Rng::next() {
  // Unsigned overflow wraps by definition, and the generator relies on it.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

Document baseDocument(std::uint64_t seed, std::size_t bytes, std::size_t sectionBytes) {
  Rng rng(seed);
  Document doc;
  doc.text.reserve(bytes + 2 * sectionBytes);
  doc.text += "# Synthetic Standards\n\nShared rules for every project.\n\n";
  while (doc.text.size() < bytes) {
    doc.text += "## Rule " + std::to_string(doc.sections) + "\n";
    // The count is still this section's zero-based number, so rules 0, 50 and 100 are locked.
    if (doc.sections % kLockEvery == 0) doc.text += "<!-- LOCKED -->\n";
    appendBody(rng, doc.text, sectionBytes);
    doc.text += '\n';
    ++doc.sections;
  }
  return doc;
}

Document overrideDocument(std::uint64_t seed, std::size_t baseSections, std::size_t sectionBytes) {
  Rng rng(seed);
  Document doc;
  doc.text += "# Project Overrides\n\n";
  for (std::size_t i = 0; i < baseSections; ++i) {
    // With 12 base sections, rules 0, 5 and 10 are replaced and project rules 0 and 10 added,
    // giving 5 sections.
    if (i % kOverrideEvery == 0) {
      doc.text += "## Rule " + std::to_string(i) + "\n";
      appendBody(rng, doc.text, sectionBytes);
      doc.text += '\n';
      ++doc.sections;
    }
    if (i % kAddEvery == 0) {
      doc.text += "## Project rule " + std::to_string(i) + "\n";
      appendBody(rng, doc.text, sectionBytes);
      doc.text += '\n';
      ++doc.sections;
    }
  }
  return doc;
}

std::string settingsJson(std::uint64_t seed, std::size_t bytes) {
  Rng rng(seed);
  std::string out = "{\n";
  std::size_t member = 0;
  while (out.size() < bytes) {
    // The comma goes before each later member, because strict JSON allows none after the last.
    if (member > 0) out += ",\n";
    out += "  \"editor.setting";
    out += std::to_string(member);
    out += "\": ";
    switch (rng.below(6)) {
      case 0:
        out += std::to_string(rng.below(100000)) + "." + std::to_string(rng.below(1000));
        break;
      case 1:
        out += rng.below(2) ? "true" : "false";
        break;
      case 2:
        out += "null";
        break;
      case 3: {
        out += "[";
        std::size_t n = 1 + rng.below(6);
        for (std::size_t i = 0; i < n; ++i) {
          if (i > 0) out += ", ";
          out += "{ \"file\": \".ai/base/core/";
          out += kWords[rng.below(kWords.size())];
          out += ".md\", \"weight\": " + std::to_string(rng.below(10)) + " }";
        }
        out += "]";
        break;
      }
      // Draws 4 and 5 both land here, making about a third of the members strings.
      default: {
        out += '"';
        std::size_t words = 2 + rng.below(10);
        for (std::size_t i = 0; i < words; ++i) {
          // Writes a backslash and a t, as JSON forbids a raw tab inside a string.
          if (i > 0) out += rng.below(8) == 0 ? "\\t" : " ";
          out += kWords[rng.below(kWords.size())];
        }
        if (rng.below(4) == 0) out += " \\\"quoted\\\" \\u00e9\\n";
        out += '"';
        break;
      }
    }
    ++member;
  }
  out += "\n}\n";
  return out;
}

}  // namespace rw::bench
