// The rules over what repositories other people control hand the team program: which
// standards URLs are followed, URLs shown without credentials, names checked, and texts
// written into the three report formats.
#include <gtest/gtest.h>

#include "escape.h"
#include "json.h"
#include "names.h"
#include "url_policy.h"

namespace rw::team {
namespace {

TEST(StandardsUrls, FollowedOnlyWhereTheOperatorAllows) {
  struct Case {
    const char* repository;
    const char* standards;
    std::vector<std::string> allowed;
    const char* words;  // "" when followed
  };
  const Case cases[] = {
      // Without a list: the same scheme, host and parent path.
      {"https://forge/team/app.git", "https://forge/team/standards.git", {}, ""},
      {"https://forge/team/app", "https://FORGE/team/standards", {}, ""},
      {"https://tok@forge/team/app.git", "https://forge/team/standards.git", {}, ""},
      {"https://forge/team/app.git", "https://forge/private/standards.git", {}, "same place"},
      {"https://forge/team/app.git", "https://forge/team/../private/s.git", {}, "same place"},
      {"https://forge/team/app.git", "http://forge/team/standards.git", {}, "same place"},
      {"https://forge/team/app.git", "https://forge.evil/team/standards.git", {}, "same place"},
      {"https://forge/team/app.git", "https://forge/team/%2e%2e/private/s", {}, "encoded"},
      {"git@forge:team/app.git", "git@forge:team/standards.git", {}, ""},
      {"git@forge:team/app.git", "git@forge:other/standards.git", {}, "same place"},
      // Local paths only for a repository named by one, and then in its directory.
      {"/srv/git/app.git", "/srv/git/standards.git", {}, ""},
      {"file:///srv/git/app.git", "/srv/git/standards.git", {}, ""},
      {"/srv/git/app.git", "file:///srv/git/standards.git", {}, ""},
      {"/srv/git/app.git", "/home/me/private.git", {}, "same place"},
      {"/srv/git/app.git", "private.git", {}, "relative path"},
      {"https://forge/team/app.git", "/home/me/private.git", {}, "--standards"},
      {"https://forge/team/app.git",
       "file:///home/me/private.git",
       {"file:///home/"},
       "local path"},
      {"https://forge/team/app.git", "/srv/x", {}, "local path"},
      // With a list: only what it names, as a URL or a prefix.
      {"https://forge/team/app.git",
       "https://forge/team/standards.git",
       {"https://forge/std/"},
       "allow-list"},
      {"https://forge/team/app.git", "https://forge/std/company.git", {"https://forge/std/"}, ""},
      {"https://forge/team/app.git", "https://forge/std/company.git", {"https://forge/std"}, ""},
      {"https://forge/team/app.git",
       "https://forge/stdx/company.git",
       {"https://forge/std"},
       "allow-list"},
      {"https://forge/team/app.git",
       "https://forge/std/company.git",
       {"https://forge/std/company"},
       ""},
      {"https://forge/team/app.git",
       "https://forge/std/../private/x.git",
       {"https://forge/std/"},
       "allow-list"},
      {"https://forge/team/app.git",
       "https://u:p@forge/std/company.git",
       {"https://forge/std/"},
       ""},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> why = urls::refusal(c.repository, c.standards, c.allowed);
    if (*c.words == '\0') {
      EXPECT_FALSE(why) << c.repository << " " << c.standards << ": " << why.value_or("");
    } else {
      ASSERT_TRUE(why) << c.repository << " " << c.standards;
      EXPECT_NE(why->find(c.words), std::string::npos) << *why;
      EXPECT_NE(why->find("--"), std::string::npos) << "names no option: " << *why;
    }
  }
  const std::optional<std::string> shown =
      urls::refusal("https://forge/a/app", "https://tok:secret@forge/b/s.git", {});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->find("secret"), std::string::npos) << *shown;
  EXPECT_NE(shown->find("--allow-standards \"https://forge/b/s.git\""), std::string::npos)
      << *shown;
}

TEST(StandardsUrls, RelativeUrlsNeverClimbAboveTheRoot) {
  struct Case {
    const char* base;
    const char* url;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"https://host/team/app.git", "../standards.git", "https://host/team/standards.git"},
      {"https://host/team/app.git/", "../../other/s", "https://host/other/s"},
      {"https://host/team/app.git", "./sub", "https://host/team/app.git/sub"},
      {"https://host/team/app.git", "../../../up", std::nullopt},
      {"https://host/team/app.git", "../x/../../../up", std::nullopt},
      {"git@host:team/app.git", "../standards.git", "git@host:team/standards.git"},
      {"git@host:team/app.git", "../../s.git", "git@host:s.git"},
      {"git@host:team/app.git", "../../../s.git", std::nullopt},
      {"/srv/git/app.git", "../standards.git", "/srv/git/standards.git"},
      {"/srv/app.git", "../../s.git", "/s.git"},
      {"/srv/app.git", "../../../s.git", std::nullopt},
      {"app.git", "../s.git", std::nullopt},
      {"https://host/team/app.git", "https://elsewhere/s.git", "https://elsewhere/s.git"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(urls::resolve(c.base, c.url), c.want) << c.base << " " << c.url;
}

TEST(StandardsUrls, CredentialsNeverShown) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"https://x-token:ghp_abc@forge/team/app.git", "https://forge/team/app.git"},
      {"fatal: repository 'https://tok@forge/a/b/' not found",
       "fatal: repository "
       "'https://forge/a/b/' not found"},
      {"a https://u@h/x and ssh://git@h2:22/y", "a https://h/x and ssh://h2:22/y"},
      {"https://forge/team/app.git", "https://forge/team/app.git"},
      {"git@forge:team/app.git", "git@forge:team/app.git"},
      {"mail me@host://", "mail me@host://"},
      {"\"https://t@h\"", "\"https://h\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(urls::withoutCredentials(c.text), c.shown) << c.text;
}

TEST(Names, ControlCharactersRefused) {
  for (const char* bad : {"AGENTS.md\n.github/workflows/evil.yml", "a\tb", "esc\x1b[2J", "\x7f",
                          "c1\xc2\x85line", "bel\a"})
    EXPECT_TRUE(names::problem(bad)) << bad;
  for (const char* good : {"AGENTS.md", "docs/caf\xc3\xa9.md", "raw\xff byte", "a b", ""})
    EXPECT_FALSE(names::problem(good)) << good;
  EXPECT_TRUE(names::peelsToCommit("commit", ""));
  EXPECT_TRUE(names::peelsToCommit("tag", "commit"));
  for (auto [type, peeled] :
       {std::pair{"tree", ""}, {"blob", ""}, {"tag", "tree"}, {"tag", "blob"}, {"tag", "tag"}})
    EXPECT_FALSE(names::peelsToCommit(type, peeled)) << type << " " << peeled;
}

TEST(Escape, NoTextBreaksAFormat) {
  struct Case {
    const char* in;
    const char* json;
    const char* markdown;
    const char* text;
  };
  const Case cases[] = {
      {"AGENTS.md", "\"AGENTS.md\"", "AGENTS.md", "AGENTS.md"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff", "\"bad\xef\xbf\xbd\"", "bad\\\\xff", "\"bad\\xff\""},
      {"\xe2\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "\\\\xe2\\\\x80", "\"\\xe2\\x80\""},
      {"a|b", "\"a|b\"", "a\\|b", "a|b"},
      {"a\\|b", "\"a\\\\|b\"", "a\\\\\\|b", "a\\|b"},
      {"<img src=x>&", "\"\\u003cimg src=x\\u003e\\u0026\"", "&lt;img src=x&gt;&amp;",
       "<img src=x>&"},
      {"a\nb", "\"a\\nb\"", "a\\\\nb", "\"a\\nb\""},
      {"\x1b]0;x\a", "\"\\u001b]0;x\\u0007\"", "\\\\x1b]0;x\\\\a", "\"\\x1b]0;x\\a\""},
      {"`code`", "\"`code`\"", "\\`code\\`", "`code`"},
      {"rtl\xe2\x80\xae", "\"rtl\xe2\x80\xae\"", "rtl\\\\u202e", "\"rtl\\u202e\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape::json(c.in), c.json) << c.in;
    EXPECT_EQ(escape::markdown(c.in), c.markdown) << c.in;
    EXPECT_EQ(escape::text(c.in), c.text) << c.in;
    std::string error;
    EXPECT_TRUE(json::read(escape::json(c.in), json::Dialect::Strict, error)) << c.in << error;
  }
}

}  // namespace
}  // namespace rw::team
