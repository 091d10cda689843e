// A `Git` for unit tests: every call is handed to the test's own answer, and recorded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "git.h"

namespace rw::team {

class FakeGit : public Git {
 public:
  using Answer = std::function<platform::ProgramResult(const std::vector<std::string>& args,
                                                       std::optional<std::string_view> input)>;
  explicit FakeGit(Answer answer, std::vector<std::vector<std::string>>* calls = nullptr)
      : answer_(std::move(answer)), calls_(calls) {}
  platform::ProgramResult call(const std::vector<std::string>& args,
                               std::optional<std::string_view> input = {}) const override {
    if (calls_) calls_->push_back(args);
    return answer_(args, input);
  }

 private:
  Answer answer_;
  std::vector<std::vector<std::string>>* calls_;
};

}  // namespace rw::team
