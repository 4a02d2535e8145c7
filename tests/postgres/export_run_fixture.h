// A test that runs the real command line into a PostgreSQL server: a
// database of its own on the test program's server (support/postgres_server.h),
// the demo installation in a temporary folder, and the export command into a
// schema of that database.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "forge/demo_installation.h"
#include "support/postgres_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace kestrel::testing {

class PostgresRun : public ::testing::Test {
 protected:
  PostgresRun() : server(SharedPostgresServer()) {
    std::random_device random;
    database = "export_" + std::to_string(random() % 1000000000u);
    server.Execute("CREATE DATABASE " + database);
  }

  // The demo with its catalog as SQLite, so that a test can change it; the
  // same folder written again with another seed holds other values.
  void WriteDemo(std::int64_t records, std::uint64_t seed = 7) {
    demo = forge::WriteDemoInstallation(dir.path() / "demo", records, seed, forge::DemoRows::kCountOnly,
                                        forge::CatalogFormat::kSqlite);
  }
  std::filesystem::path CatalogFile() const { return demo.home / "MasterFileInformation.mdb"; }

  std::vector<std::string> Command(std::vector<std::string> args) const {
    std::vector<std::string> full = {KESTREL_EXPLORER_BINARY, "--config", demo.config.string(), "--home",
                                     demo.home.string(), "--unc-root", demo.unc_root.string()};
    full.insert(full.end(), args.begin(), args.end());
    return full;
  }
  std::vector<std::string> Environment(std::vector<std::string> more = {}) const {
    std::vector<std::string> env = {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir.path() / "xdg").string(),
                                    "PGPASSFILE=" + (dir.path() / "no-pgpass").string()};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  CommandResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
    return RunCommand(Command(std::move(args)), Environment(std::move(env)));
  }
  std::vector<std::string> ToPostgres(const std::string& schema, std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"export", "--all", "--target", server.uri(database), "--schema", schema,
                                     "--no-progress"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  PgRows Query(const std::string& sql) const { return server.Query(sql, database); }

  TempDir dir;
  PostgresServer& server;
  std::string database;
  forge::DemoInstallation demo;
};

}  // namespace kestrel::testing
