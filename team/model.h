// The model of a project that every entry point of the team program reads: the
// configurations found in a tree, each with its project root, its standards and override
// directories and its outputs as the generator resolves them, and the standards pointers
// (submodules) that hold the standards.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "git.h"
#include "output_types.h"

namespace rw::team {

// One output a configuration writes, by its path from the top of the repository.
struct Output {
  const OutputType* Type = nullptr;  // nullptr for the ignore file
  std::string Path;
  std::vector<std::string> InstructionFiles;
};

// A submodule that holds standards.
struct Pointer {
  std::string Path;
  std::string Sha;  // the commit the tree records
};

// One configuration and what it reads and writes. Every path is relative to the top of
// the repository, with forward slashes; "" is the top itself.
struct Project {
  std::string ConfigPath;
  std::string Root;
  Config Settings;
  std::string BaseDir;
  std::string OverridesDir;
  // The submodule that holds the standards directory, and that directory inside it; none
  // when the standards lie in the repository itself.
  std::optional<std::size_t> PointerIndex;
  std::string BaseInPointer;
  // The submodule that holds the override documents (a department's overrides kept in a
  // repository of their own), and their directory inside it; none when they lie in the
  // repository itself.
  std::optional<std::size_t> OverridesPointerIndex;
  std::string OverridesInPointer;
  std::vector<Output> Outputs;  // the enabled outputs in the order of the output stage,
                                // then the ignore file
  // What is wrong with the configuration itself, each "line L, column C: ...": it cannot
  // be read, a value of the wrong kind, an unknown key, a directory outside the repository.
  std::vector<std::string> Problems;
};

struct Model {
  std::vector<Pointer> Pointers;
  std::vector<Project> Projects;
};

// The configurations of a tree: the JSON files directly inside a directory named ".ai",
// anywhere, in the order of their paths.
std::vector<std::string> configCandidates(const Listing& tree);

// The model of a tree, from the texts of its configuration candidates (in the order of
// configCandidates; nothing for one that could not be read). A candidate inside another
// configuration's standards directory is none of the project's.
Model buildModel(const Listing& tree, const std::vector<std::optional<std::string>>& texts,
                 const std::vector<std::string>& candidates);

// The model of a tree as git holds it (the index, HEAD, a commit of a clone): the one way
// every command loads it, the configurations' blobs read in one process and handed to
// buildModel. Nothing when git cannot read them.
std::optional<Model> loadModel(const Git& git, const Listing& tree);

// The keys of a configuration that the generator does not know, with their places:
// "line L, column C: unknown key \"stict\" (rulewright ignores it)". Matched as the
// generator matches keys: exactly, else without regard to ASCII letter case.
std::vector<std::string> unknownKeys(std::string_view text);

// Whether a change of `path` (a file of the tree, or a submodule) can change what the
// project generates or checks.
bool touches(const Model& model, const Project& project, std::string_view path);

// Whether `path` is `dir` or lies below it ("" holds everything).
bool within(std::string_view path, std::string_view dir);

// The top-level keys and the keys of an output entry that the generator reads, for the
// check of unknown keys and the test that keeps it in step with the JSON Schema.
std::vector<std::string_view> knownTopLevelKeys();
std::vector<std::string_view> knownOutputKeys();

}  // namespace rw::team
