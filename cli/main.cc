// kestrel-explorer: the command-line front end.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/demo_command.h"
#include "cli/export_commands.h"
#include "cli/gui_command.h"
#include "cli/inspect_commands.h"
#include "cli/session.h"
#include "kestrel/version.h"
#include "platform/text_1252.h"
#include "platform/text_compare.h"
#include "targets/target_session.h"

namespace {

using kestrel::cli::GlobalOptions;
using kestrel::cli::Session;

// Runs `command` on a started engine; a start that fails ends with exit code 3.
// An error that no step of the command handled ends it with its message and
// exit code 1, never with an abort.
template <typename Command>
int WithSession(const GlobalOptions& options, Command command) {
  // A start that fails has already been told on the error stream by Session::Start, so null needs
  // nothing more here than its exit code.
  auto session = Session::Start(options, std::cerr);
  if (!session) return kestrel::cli::kExitStartFailed;
  try {
    // The command only borrows the session. It is destroyed when this function returns, by which
    // time the command has finished and its exit code is known.
    return command(*session);
  } catch (const kestrel::engine::EngineError&) {
    // This clause has to stand before the general one below, which would otherwise be free to take
    // the error and print it without its source and number. The rethrow leaves this function and
    // is caught by the second try block of main.
    throw;  // the inspect commands say which record engine error it was
  } catch (const std::exception& e) {
    // Output printed so far is pushed out first, so that it stands ahead of the error when stdout
    // and stderr go to the same terminal or file.
    std::cout.flush();
    std::cerr << "kestrel-explorer: " << e.what() << '\n';
    return kestrel::cli::kExitTableFailed;
  }
}

}  // namespace

// Declares the options bound to local variables, lets the parser fill them, then runs the one
// command chosen and returns its exit code. The parser writes through references, so a variable
// bound to an option must stay alive until parse has run, which is why they are declared at this
// level and not in inner blocks.
int main(int argc, char** argv) {
  CLI::App app{"Kestrel Database Explorer: exports the business data of a Kestrel installation into SQLite.",
               "kestrel-explorer"};
  app.footer(
      "Where things are found:\n"
      "  configuration  --config, else $KESTREL_CONFIG, else $TMPDIR/tyrCatalog.ini (/tmp/ when TMPDIR is unset)\n"
      "  catalog folder --home, else $KESTREL_HOME, else Home in [Directory] of ~/.config/Kestrel/settings.ini\n"
      "  \\\\SERVER\\SHARE --unc-root/SERVER/SHARE; --unc-root, else $KESTREL_UNC_ROOT, else UncRoot in [Paths]\n"
      "                 of settings.ini, else /mnt\n"
      "\n"
      "Exit codes: 0 done; 1 a table stopped by an error or could not be read; 2 bad usage, a target that\n"
      "exists without --overwrite or is no regular file, a --log or --summary-json that cannot be written, a\n"
      "refused range, a target being written by another run; 3 the start failed (configuration, share,\n"
      "terminal map, catalog, no room for the target, a PostgreSQL server not reached); 4 the target failed\n"
      "during the run (its storage, its server, the connection): nothing was replaced; 130, 143, 129 stopped\n"
      "by SIGINT, SIGTERM, SIGHUP (one that comes as the new target is put in place is too late to stop it).\n"
      "\n"
      "Examples:\n"
      "  kestrel-explorer demo /tmp/demo\n"
      "  kestrel-explorer --config /tmp/demo/tyrCatalog.ini --home /tmp/demo/home --unc-root /tmp/demo/unc tables\n"
      "  kestrel-explorer export --all --target nightly.db --overwrite --quiet --log export.log\n"
      "  kestrel-explorer export --table PARTS_MASTER --range PARTS_MASTER=1:5000 --target parts.db\n"
      "  kestrel-explorer export --all --target postgresql://kestrel@dbhost/business --schema kestrel --overwrite\n"
      "  kestrel-explorer schema --table PARTS_MASTER\n"
      "  kestrel-explorer inspect keys PARTMSTX --limit 10");
  app.set_version_flag("--version", std::string("kestrel-explorer ") + kestrel::kVersionText);
  // Zero commands are allowed because a call without one opens the window at the end of main. More
  // than one is refused.
  app.require_subcommand(0, 1);

  GlobalOptions options;
  // These three start empty, and empty stands for not given: they are copied into the options
  // after parsing only when they hold text. So --home with an empty text works like no --home at
  // all.
  std::string config, home, unc_root;
  app.add_option("--config", config, "the workstation configuration tyrCatalog.ini");
  app.add_option("--home", home, "the folder of the definition catalog MasterFileInformation.mdb");
  app.add_option("--unc-root", unc_root, "the folder that holds \\\\SERVER\\SHARE as SERVER/SHARE");

  kestrel::cli::GuiOptions gui_options;
  CLI::App* gui = app.add_subcommand("gui", "the main window (also with no command at all)");
  // An empty group name keeps the option out of the help text while it still parses.
  gui->add_option("--screenshot", gui_options.screenshot, "save a PNG of the window once shown, then close")
      ->group("");

  CLI::App* tables = app.add_subcommand("tables", "the catalog's tables: box index, name, level, key file, records, key range");
  bool tables_json = false;
  tables->add_flag("--json", tables_json, "as a JSON array");
  std::vector<std::string> schema_tables;
  CLI::App* schema = app.add_subcommand("schema", "the CREATE statements of the target, writing nothing");
  schema->add_option("--table", schema_tables, "only this table (repeatable)");
  bool schema_postgresql = false;
  schema->add_flag("--postgresql", schema_postgresql, "the tables of a PostgreSQL target (in a schema named kestrel)");
  kestrel::cli::ExportOptions export_options;
  CLI::App* export_command = app.add_subcommand("export", "build the target and transfer the chosen tables");
  // The option itself is kept, not only its text, because its count later tells whether --target
  // was on the command line, whatever text the variable holds.
  auto* target_option = export_command->add_option("--target", export_options.target,
                                                   "the SQLite file to write, built as FILE.partial and put in its "
                                                   "place when every table has been tried; or postgresql://USER@HOST:PORT/DB "
                                                   "(no password: ~/.pgpass or PGPASSWORD), built in SCHEMA_partial");
  // Kept so that --table can name it as its opposite: --all together with --table is a parse error
  // and ends with exit code 2. Giving neither passes the parser and is left to ExportCommand.
  auto* all = export_command->add_flag("--all", export_options.all, "every table of the catalog");
  export_command->add_option("--table", export_options.tables, "a table to transfer (repeatable)")->excludes(all);
  export_command->add_option("--range", export_options.ranges, "NAME=START:END, as the range dialog takes it");
  export_command->add_flag("--overwrite", export_options.overwrite, "replace an existing target (at the end of the run)");
  // The limits stand here only in the help text. The parser sets no range check on this option, so
  // the number reaches ExportCommand as typed; the same goes for --jobs.
  export_command->add_option("--batch-size", export_options.batch_size,
                             "rows per commit, 1 to " + std::to_string(kestrel::cli::kMaxBatchSize) + " (default 20000)");
  // The flag is the reverse of the option it feeds: it is turned into export_options.progress
  // after parsing.
  bool no_progress = false;
  export_command->add_flag("--no-progress", no_progress, "no progress on stderr");
  export_command->add_flag("-q,--quiet", export_options.quiet, "only errors on stderr, and the summary on stdout");
  export_command->add_flag("--dry-run", export_options.dry_run,
                           "check the configuration, share, catalog, files and ranges; print what would be read");
  export_command->add_option("--rejects", export_options.rejects,
                             "list each record read and not written (FILE.jsonl: JSON lines; else CSV)");
  export_command->add_option("--summary-json", export_options.summary_json,
                             "write the run's figures, exit code, times and error as JSON (for every run)");
  export_command->add_option("--log", export_options.log,
                             "append the run's start, messages, summary and end, with times (for every run)");
  export_command->add_option("--schema", export_options.schema,
                             "with a PostgreSQL --target: the schema whose tables are replaced")
      ->capture_default_str();
  // The help text is put together on each start of the program, so DefaultJobs() is called even
  // when another command runs.
  export_command->add_option("--jobs", export_options.jobs,
                             "with a PostgreSQL --target: walks at once, 1 to " + std::to_string(kestrel::targets::kMaxJobs) +
                                 " (default: the cores, at most 8; now " + std::to_string(kestrel::targets::DefaultJobs()) + ")");

  // The three words are compared exactly, so Auto is refused, unlike --catalog-format below, which
  // takes either letter case. The default shown in the help is read from the variable at this
  // moment, so it has to be set before this call.
  export_command->add_option("--copy-share", export_options.copy_share,
                             "copy each table's files from the share in large reads before reading them: auto "
                             "(when the share is reached over a network), always, never")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->capture_default_str();
  export_command->add_option("--temp-dir", export_options.temp_dir,
                             "where the copies of the share's files are kept during the run (default: the target's "
                             "folder, else the system's temporary folder)");

  kestrel::cli::DemoOptions demo_options;
  CLI::App* demo = app.add_subcommand("demo", "write a demo installation and print the command that exports it");
  demo->add_option("DIR", demo_options.dir, "the folder to write it into")->required();
  // The bounds are checked while parsing, so a count below 0 or above kDemoMaxRecords ends with
  // exit code 2 before a file is written. The lower bound is spelled as a 64-bit value because
  // Range needs both bounds in one type.
  demo->add_option("--records", demo_options.records, "rows of the large table PARTS_MASTER")
      ->check(CLI::Range(std::int64_t{0}, kestrel::forge::kDemoMaxRecords));
  demo->add_option("--seed", demo_options.seed, "seed of the pseudo-random data");
  // Held as text for the parser and turned into the enum only when the demo command runs. It is
  // set before the option is added so that the help can show it as the default.
  std::string catalog_format = "jet";
  demo->add_option("--catalog-format", catalog_format,
                   "jet: the catalog as an Access (Jet 4) file, as installations have it; sqlite: as SQLite")
      ->check(CLI::IsMember({"jet", "sqlite"}, CLI::ignore_case))
      ->capture_default_str();

  CLI::App* inspect = app.add_subcommand("inspect", "look at raw files through the record engine");
  // Unlike the program itself, inspect has no meaning alone: exactly one of its subcommands must
  // follow.
  inspect->require_subcommand(1);
  CLI::App* inspect_system = inspect->add_subcommand("system", "the four status-bar panel texts");
  CLI::App* inspect_links = inspect->add_subcommand("links", "LinkFile<TAB>ResolutionFile per link entry");
  // Shared by the file, count, record and keys subcommands. That works because only one inspect
  // subcommand can be given in a run.
  std::string file_name;
  CLI::App* inspect_file = inspect->add_subcommand("file", "key=value lines of a logical file");
  inspect_file->add_option("NAME", file_name, "logical file name")->required();
  CLI::App* inspect_count = inspect->add_subcommand("count", "the KCount of an index file");
  inspect_count->add_option("NAME", file_name, "logical index file name")->required();
  std::int32_t record_number = 0;
  CLI::App* inspect_record = inspect->add_subcommand("record", "the hex dump of record N");
  inspect_record->add_option("NAME", file_name, "logical file name")->required();
  inspect_record->add_option("N", record_number, "record number")->required();
  kestrel::cli::KeyWalkOptions walk;
  std::string from_hex;
  CLI::App* inspect_keys = inspect->add_subcommand("keys", "Rec<TAB>KEYHEX per index entry");
  inspect_keys->add_option("NAME", file_name, "logical index file name")->required();
  // The two ways to give a start key exclude each other, since both end up in walk.from: this one
  // directly, --from-hex after decoding.
  auto* from = inspect_keys->add_option("--from", walk.from, "start key (text)");
  inspect_keys->add_option("--from-hex", from_hex, "start key (hex digits)")->excludes(from);
  // A negative limit is refused by the parser, so InspectKeys gets zero or more when the option is
  // given.
  inspect_keys->add_option("--limit", walk.limit, "stop after N lines")->check(CLI::NonNegativeNumber);
  inspect_keys->add_flag("--reverse", walk.reverse, "start at the last key and walk backwards");

  try {
    // Help and version requests arrive as exceptions too, and they derive from ParseError, so
    // their clauses must come before it. For them app.exit prints the text and returns 0.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the message, but the number it returns is the parser library's own. It is
    // dropped so that bad usage ends with the documented code 2.
    app.exit(e);
    return kestrel::cli::kExitUsage;
  }
  if (!config.empty()) options.config = config;
  if (!home.empty()) options.home = home;
  if (!unc_root.empty()) options.unc_root = unc_root;

  if (*inspect_keys) {
    // Worked out from the texts, not from the option counts, so an empty --from counts as no start
    // key and the walk begins where it would without one.
    walk.has_from = !walk.from.empty() || !from_hex.empty();
    // Done before a session is started, so a bad key is refused without touching the share. For
    // example, 4A1 has three digits and ends with exit code 2, while 4A31 is decoded into
    // walk.from.
    if (!from_hex.empty() && !kestrel::cli::DecodeHex(from_hex, walk.from)) {
      std::cerr << "--from-hex: not an even number of hex digits: " << from_hex << '\n';
      return kestrel::cli::kExitUsage;
    }
  }

  // Export gets the global options and both streams instead of a started session, so it stands
  // outside WithSession and returns its own exit code.
  if (*export_command) {
    export_options.progress = !no_progress;
    export_options.target_given = target_option->count() > 0;
    return kestrel::cli::ExportCommand(options, export_options, std::cout, std::cerr);
  }
  if (*demo) {
    // The parser's check ignores case, so this comparison has to as well: SQLite and sqlite both
    // choose kSqlite, and what remains can only be jet. The global options are not passed on, so
    // --config, --home and --unc-root have no effect on demo.
    demo_options.catalog_format = kestrel::platform::EqualNoCase(catalog_format, "sqlite")
                                      ? kestrel::forge::CatalogFormat::kSqlite
                                      : kestrel::forge::CatalogFormat::kJet;
    return kestrel::cli::RunDemo(demo_options, std::cout, std::cerr);
  }
  // A subcommand tests true when it was on the command line. ListTables and the other functions
  // called in these lambdas need no namespace, because the compiler finds them through their
  // Session argument.
  if (*tables) return WithSession(options, [&](Session& s) { return ListTables(s, tables_json, std::cout); });
  if (*schema) return WithSession(options, [&](Session& s) { return PrintSchema(s, schema_tables, schema_postgresql, std::cout); });
  if (*inspect_system) return WithSession(options, [](Session& s) { return InspectSystem(s, std::cout); });
  if (*inspect_links) return WithSession(options, [](Session& s) { return InspectLinks(s, std::cout); });

  // Takes the engine errors that WithSession lets through. The session is already gone when the
  // handler runs, so the handler uses only what the error itself carries.
  try {
    if (*inspect_file) {
      return WithSession(options, [&](Session& s) { return InspectFile(s, file_name, std::cout); });
    }
    if (*inspect_count) {
      return WithSession(options, [&](Session& s) { return InspectCount(s, file_name, std::cout); });
    }
    if (*inspect_record) {
      return WithSession(options, [&](Session& s) { return InspectRecord(s, file_name, record_number, std::cout); });
    }
    if (*inspect_keys) {
      return WithSession(options, [&](Session& s) { return InspectKeys(s, file_name, walk, std::cout); });
    }
  } catch (const kestrel::engine::EngineError& e) {
    std::cout.flush();
    // Source and description are held in Windows-1252 and are converted for the terminal. The line
    // reads source, description, then the error number in brackets.
    std::cerr << kestrel::platform::Cp1252ToUtf8(e.source()) << ": " << kestrel::platform::Cp1252ToUtf8(e.description())
              << " (" << e.number() << ")\n";
    return kestrel::cli::kExitTableFailed;
  }

  // "gui", or no command at all: the main window.
  if (*gui || app.get_subcommands().empty()) return kestrel::cli::RunGui(options, gui_options, argv[0]);
  // Every command declared above has returned by now. A new command that is declared but given no
  // branch ends here as bad usage.
  return kestrel::cli::kExitUsage;
}
