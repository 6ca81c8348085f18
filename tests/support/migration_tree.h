#pragma once

// A private user tree for the archive migration: the configuration, data,
// cache and home folders all inside one fresh temporary folder, so an old
// archive folder below it and the trash share one file system.

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <filesystem>
#include <string>

namespace qor::test {

struct MigrationTree {
  std::filesystem::path root = make_temp_dir("migration");
  std::filesystem::path home = root / "home";
  std::filesystem::path config_home = root / "zelvo_config";  // ZELVO_CONFIG_HOME
  std::filesystem::path config = config_home / "ZELVO";
  std::filesystem::path legacy = config_home / "QOR_RIP";
  std::filesystem::path archive = home / "Downloads" / "old_zelvo";
  std::filesystem::path data_home = home / ".local" / "share";
  ScopedEnv env;

  MigrationTree() {
    std::filesystem::create_directories(home / "Downloads");
    std::filesystem::create_directories(archive);
    std::filesystem::create_directories(data_home);  // the home trash goes there
    env.set("ZELVO_CONFIG_HOME", config_home.string())
        .set("HOME", home.string())
        .set("XDG_CONFIG_HOME", (home / ".config").string())
        .set("XDG_DATA_HOME", data_home.string())
        .set("XDG_CACHE_HOME", (home / ".cache").string());
  }

  // A manifest file naming the archive folder; `body` replaces the whole text.
  std::filesystem::path write_manifest(const std::string& body) const {
    const auto path = root / "manifest.json";
    write_text(path, body);
    return path;
  }
  std::filesystem::path write_manifest() const {
    return write_manifest(R"({"source_archive_root": ")" + archive.string() +
                          R"(", "source_version": "", "version": "0.9", "migration_id": "m1"})");
  }
};

}  // namespace qor::test
