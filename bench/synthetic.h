// Deterministic synthetic inputs for the microbenchmarks: standards documents with locks
// and overrides, and JSON texts shaped like editor settings files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rw::bench {

// A small, fast generator (SplitMix64); the same seed gives the same bytes everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // A value in [0, n), n > 0.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

struct Document {
  std::string text;
  std::size_t sections = 0;
};

// Every section of a base document is headed "Rule <n>"; every kLockEvery-th is locked.
inline constexpr std::size_t kLockEvery = 50;
// The override document replaces every kOverrideEvery-th base section (locked ones
// included, so the merge warns) and adds one new section for every kAddEvery base sections.
inline constexpr std::size_t kOverrideEvery = 5;
inline constexpr std::size_t kAddEvery = 10;

// A base document of about `bytes` bytes with sections of about `sectionBytes` bytes.
Document baseDocument(std::uint64_t seed, std::size_t bytes, std::size_t sectionBytes);

// The matching override document for a base document of `baseSections` sections.
Document overrideDocument(std::uint64_t seed, std::size_t baseSections, std::size_t sectionBytes);

// A JSON object of about `bytes` bytes in the shape of an editor settings file: string,
// number, boolean and null members, arrays of objects, escapes and non-ASCII text.
std::string settingsJson(std::uint64_t seed, std::size_t bytes);

}  // namespace rw::bench
