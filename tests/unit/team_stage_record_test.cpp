// The record the hook's pre-commit stage leaves for its commit-msg stage: its key follows
// the index and HEAD (also of a linked work tree, also for an index without a checksum),
// and a record that cannot be kept whole is not kept at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "stage_record.h"

namespace rw::team {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(TeamStageRecord, TheKeyFollowsTheIndexAndHead) {
  const fs::path root = fs::path(testing::TempDir()) / "rw-stage-key";
  fs::remove_all(root);
  // A linked work tree: HEAD names a branch kept in the main repository's directory.
  const fs::path common = root / "repo.git";
  const fs::path own = common / "worktrees" / "wt";
  put(own / "HEAD", "ref: refs/heads/topic\n");
  put(own / "commondir", "../..\n");
  put(common / "packed-refs",
      "# pack-refs with: peeled\n" + std::string(40, 'a') + " refs/heads/topic\n");
  const std::string body(64, 'x');
  const std::string sum1 = std::string(19, '\1') + "\2", sum2 = std::string(19, '\1') + "\3";
  const std::string zeros(20, '\0');
  const std::string dir = own.string();
  auto keyWith = [&](const std::string& index) {
    put(own / "index", index);
    return stageKey(dir, root.string());
  };
  const std::string first = keyWith(body + sum1);
  EXPECT_EQ(headCommit(dir), std::string(40, 'a'));
  EXPECT_NE(first.find(std::string(40, 'a')), std::string::npos) << first;
  EXPECT_EQ(keyWith(body + sum1), first);
  EXPECT_NE(keyWith(body + sum2), first);
  // Without a checksum (index.skipHash), the content itself decides.
  const std::string unsummed = keyWith(body + zeros);
  EXPECT_NE(keyWith("y" + body.substr(1) + zeros), unsummed);
  // Another commit checked out: another key for the same index.
  put(common / "refs" / "heads" / "topic", std::string(40, 'b') + "\n");
  EXPECT_NE(keyWith(body + sum1), first);
  // A merge in progress: another key again.
  const std::string plain = keyWith(body + sum1);
  put(own / "MERGE_HEAD", std::string(40, 'c') + "\n");
  EXPECT_NE(keyWith(body + sum1), plain);
  // No index, or no HEAD: no key, so no record ever matches.
  fs::remove(own / "index");
  EXPECT_EQ(stageKey(dir, root.string()), "");
  fs::remove_all(root);
}

TEST(TeamStageRecord, KeptWholeOrNotAtAll) {
  const StageRecord record{
      "k 1 " + std::string(40, 'a'),
      {{"standards", "v1.1.0", "back to v1.0.0, an older commit", "v1.0.0", "AGENTS.md CLAUDE.md"},
       {"dept", "", "to d-2, not a newer commit", "d-2", ""}}};
  const std::optional<std::string> text = formatStageRecord(record);
  ASSERT_TRUE(text);
  const std::optional<StageRecord> back = parseStageRecord(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Key, record.Key);
  ASSERT_EQ(back->Moves.size(), 2u);
  EXPECT_EQ(back->Moves[0].Outputs, "AGENTS.md CLAUDE.md");
  EXPECT_EQ(back->Moves[1].From, "");
  StageRecord tabbed = record;
  tabbed.Moves[0].Path = "a\tb";
  EXPECT_FALSE(formatStageRecord(tabbed));
  EXPECT_FALSE(parseStageRecord(""));
  EXPECT_FALSE(parseStageRecord(text->substr(0, text->size() - 5) + "\n"));  // a line cut short
  EXPECT_FALSE(parseStageRecord("something else\nkey\n"));
}

}  // namespace
}  // namespace rw::team
