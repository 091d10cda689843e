// Decoding a configuration file from any text: no crash, an error only together with
// a positioned message, and exactly the texts the JSON reader rejects fail there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config.h"
#include "fuzz_check.h"
#include "json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  rw::FileConfig file;
  std::string error;
  const bool decoded = rw::decodeConfig(text, file, error);

  std::string readError;
  std::optional<rw::json::Value> tree = rw::json::read(text, rw::json::Dialect::Strict, readError);
  if (!tree) {
    RW_FUZZ_CHECK(!decoded);
    RW_FUZZ_CHECK(error == readError);
  }
  if (!decoded) {
    RW_FUZZ_CHECK(error.rfind("line ", 0) == 0);
    return 0;
  }
  RW_FUZZ_CHECK(tree->kind == rw::json::Kind::Object || tree->kind == rw::json::Kind::Null);
  if (!file.hasCoreFiles) RW_FUZZ_CHECK(file.values.CoreFiles.empty());

  rw::Config cfg = rw::defaultConfig();
  rw::overlay(cfg, file);
  RW_FUZZ_CHECK(!cfg.ProjectName.empty());
  RW_FUZZ_CHECK(!cfg.BasePath.empty());
  RW_FUZZ_CHECK(!cfg.OverridesPath.empty());
  RW_FUZZ_CHECK(cfg.Outputs.size() >= 3);
  if (file.hasCoreFiles) RW_FUZZ_CHECK(cfg.CoreFiles == file.values.CoreFiles);
  return 0;
}
