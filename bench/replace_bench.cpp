// The replacement of an output (platform::replaceFile) against other sequences of system
// calls that would keep the same promise (the name holds the whole old or the whole new
// text at every step): the one the program takes, by paths; the same with one directory
// handle for every step (*at calls); and an unnamed file (O_TMPFILE) given a name only when
// it is whole. Each writes, stores (fsync) and renames over a file that holds another text.
// Run in a folder on the file system the outputs live on: a tmpfs stores nothing. Linux.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform.h"

namespace {

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(3000)->Arg(1 << 20)->ArgName("bytes")->Unit(benchmark::kMicrosecond);
}

// A fresh folder in the working directory, removed at the end.
struct Folder {
  std::string path;
  Folder() {
    char name[] = "replace-bench-XXXXXX";
    if (::mkdtemp(name) != nullptr) path = rw::platform::currentDirectory() + "/" + name;
  }
  ~Folder() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
};

// Two texts of different sizes, so that neither is ever found already in place.
struct Texts {
  std::string a, b;
  explicit Texts(std::size_t size) : a(size, 'a'), b(size + 1, 'b') {}
  const std::string& at(std::int64_t i) const { return i % 2 ? b : a; }
};

void fail(benchmark::State& state, const char* what) {
  state.SkipWithError(what);
}

// A fresh folder whose AGENTS.md holds the longer of the two texts of the benchmark's size.
struct Bench {
  Folder folder;
  const std::string file = folder.path + "/AGENTS.md";
  const Texts texts;
  explicit Bench(const benchmark::State& state) : texts(static_cast<std::size_t>(state.range(0))) {
    std::string error;
    rw::platform::writeFile(file, texts.b, 0644, error);
  }
};

void BM_ReplaceFile(benchmark::State& state) {
  const Bench bench(state);
  const std::string& file = bench.file;
  const Texts& texts = bench.texts;
  std::string error;
  std::int64_t i = 0;
  for (auto _ : state) {
    if (!rw::platform::replaceFile(file, texts.at(i++), 0644, error)) return fail(state, "replace");
  }
}
BENCHMARK(BM_ReplaceFile)->Apply(sizes);

// A file that holds the new text already: compared, left as it is.
void BM_ReplaceFileUnchanged(benchmark::State& state) {
  Folder folder;
  const std::string file = folder.path + "/AGENTS.md";
  const Texts texts(static_cast<std::size_t>(state.range(0)));
  std::string error;
  rw::platform::writeFile(file, texts.a, 0644, error);
  for (auto _ : state) {
    if (!rw::platform::replaceFile(file, texts.a, 0644, error)) return fail(state, "replace");
  }
}
BENCHMARK(BM_ReplaceFileUnchanged)->Apply(sizes);

// The same size, the last byte other: compared to its end, then replaced.
void BM_ReplaceFileSameSize(benchmark::State& state) {
  Folder folder;
  const std::string file = folder.path + "/AGENTS.md";
  std::string a(static_cast<std::size_t>(state.range(0)), 'a');
  std::string b = a;
  b.back() = 'b';
  std::string error;
  rw::platform::writeFile(file, b, 0644, error);
  std::int64_t i = 0;
  for (auto _ : state) {
    if (!rw::platform::replaceFile(file, i++ % 2 ? b : a, 0644, error))
      return fail(state, "replace");
  }
}
BENCHMARK(BM_ReplaceFileSameSize)->Apply(sizes);

// The steps of the replacement alone, by paths, as the program takes them. Without the sync
// they are not a way to replace an output (a stop after the rename could leave an empty
// file), only the share of the sync in the steps.
void BM_StepsByPath(benchmark::State& state, bool sync) {
  const Bench bench(state);
  const std::string& file = bench.file;
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string& text = bench.texts.at(i++);
    struct stat st;
    std::string temporary = file + ".rulewright-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0 || ::stat(file.c_str(), &st) != 0 || ::fstat(fd, &st) != 0 ||
        ::fchmod(fd, 0644) != 0 || ::listxattr(file.c_str(), nullptr, 0) < 0 ||
        ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        (sync && ::fsync(fd) != 0) || ::close(fd) != 0 ||
        ::rename(temporary.c_str(), file.c_str()) != 0) {
      return fail(state, "step");
    }
  }
}
BENCHMARK_CAPTURE(BM_StepsByPath, Synced, true)->Apply(sizes);
BENCHMARK_CAPTURE(BM_StepsByPath, WithoutSync, false)->Apply(sizes);

// The same steps relative to one directory handle, opened once.
void BM_StepsByDirectoryHandle(benchmark::State& state) {
  const Bench bench(state);
  const std::string& file = bench.file;
  const Texts& texts = bench.texts;
  const int dir = ::open(bench.folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string& text = texts.at(i++);
    struct stat st;
    const std::string temporary = "AGENTS.md.rulewright-" + std::to_string(i);
    const int fd = ::openat(dir, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::fstatat(dir, "AGENTS.md", &st, 0) != 0 || ::fstat(fd, &st) != 0 ||
        ::fchmod(fd, 0644) != 0 || ::listxattr(file.c_str(), nullptr, 0) < 0 ||
        ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 ||
        ::renameat(dir, temporary.c_str(), dir, "AGENTS.md") != 0) {
      return fail(state, "step");
    }
  }
  ::close(dir);
}
BENCHMARK(BM_StepsByDirectoryHandle)->Apply(sizes);

#ifdef O_TMPFILE
// An unnamed file, given a name beside the output once whole, then renamed over it: a stop
// before the link leaves nothing beside it.
void BM_StepsByUnnamedFile(benchmark::State& state) {
  const Bench bench(state);
  const std::string& file = bench.file;
  const Texts& texts = bench.texts;
  const int dir = ::open(bench.folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string& text = texts.at(i++);
    struct stat st;
    const std::string temporary = "AGENTS.md.rulewright-" + std::to_string(i);
    const int fd = ::openat(dir, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::fstatat(dir, "AGENTS.md", &st, 0) != 0 || ::fstat(fd, &st) != 0 ||
        ::fchmod(fd, 0644) != 0 || ::listxattr(file.c_str(), nullptr, 0) < 0 ||
        ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd) != 0 ||
        ::linkat(AT_FDCWD, self.c_str(), dir, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0 ||
        ::close(fd) != 0 || ::renameat(dir, temporary.c_str(), dir, "AGENTS.md") != 0) {
      return fail(state, "step");
    }
  }
  ::close(dir);
}
BENCHMARK(BM_StepsByUnnamedFile)->Apply(sizes);
#endif

}  // namespace
