// vboard: the KP630X virtual board on the command line.
#include <CLI/CLI.hpp>
#include <iostream>

#include "Board/Files/Presets.h"
#include "Core/TraceEvents.h"
#include "Tool/Commands.h"

namespace {

const char* kAbout =
    "vboard: the KP630X virtual board. It runs the board's firmware images unchanged against a simulated\n"
    "UEFI/PI platform and device models, on a virtual clock, and shows what the firmware did.";

const char* kMainFooter = R"TXT(
Examples:
  vboard boot                          boot the stock board, print its console and a summary
  vboard boot --board my-board.json    boot the board a board file describes
  vboard boot --trace trace.jsonl      also write every trace event (JSON Lines)
  vboard boot --json | jq .boots       a machine-readable summary
  vboard presets                       list the ready-made boards
  vboard images                        list the built firmware images and what each produces
  vboard init --preset stock b         make a board directory b (board.json, flash, eMMC image)
  vboard boot --board b --boots 3      boot it; its devices are saved back after every boot
  vboard inspect b                     the flash map and the variables of b's NVRAM store

Board files: docs/board-file.md. Trace events: docs/trace.md. Getting started: docs/user-guide.md.)TXT";

const char* kBootFooter = R"TXT(
Without --board or --preset the built-in stock board boots; no files are needed.
A board boots again after a reset, up to its boot limit; the run stops at the first
boot that hands off to the OS, halts, hangs or waits for input (an image polls for a
key and none is scheduled: "end": "waits-for-input", after platform.input_wait_ms).

Output:
  default      the console text of each boot as the firmware printed it, then a summary
               of the boot (how it ended, virtual time, images and entry status, faults)
  --json       exactly one JSON object on stdout and nothing else:
               {"board", "boots": [{"boot", "end", "reset", "text", "requester",
                "virtual_us", "images": [{"name", "entry_status", "entry_status_name"}],
                "faults": [{"who", "what"}]}]}
               "end": handoff, reset, halt, hang or waits-for-input
  --debug-log  one line per debug message:
               [   12.345678] boot 1 BoardAddonDxe INFO  text
               (virtual seconds since power-on, boot, image, level, text)

Exit status: 0 after a run (whatever the boots did), 2 for a bad board file, board
directory or command line, 1 for any other failure (an image that cannot be loaded, a file that cannot be written).

Examples:
  vboard boot --preset stock --boots 3
  vboard boot --board boards/update/          reads boards/update/board.json
  vboard boot --board b.json --console con.txt --debug-log debug.txt
  vboard boot --trace t.jsonl && jq -c 'select(.src == "loader")' t.jsonl
  vboard boot --json | jq -r '.boots[] | "\(.boot) \(.end)"')TXT";

int Main(int argc, char** argv) {
  using namespace vboard;
  CLI::App app{kAbout, "vboard"};
  app.footer(kMainFooter);
  app.require_subcommand(1);
  app.get_formatter()->column_width(24);

  tool::BootOptions boot;
  auto* bootCommand = app.add_subcommand("boot", "Power on a board and run it until it hands off to the OS");
  bootCommand->footer(kBootFooter);
  bootCommand->add_option("--board", boot.board, "Board file (JSON), or board directory DIR (reads DIR/board.json)")
      ->type_name("FILE|DIR");
  CLI::Validator presetCheck(
      [](std::string& name) -> std::string {
        return FindPreset(name) ? "" : "unknown preset \"" + name + "\"; presets are " + PresetNames();
      },
      "", "preset");
  bootCommand->add_option("--preset", boot.preset, "Boot a ready-made board (see `vboard presets`); default: stock")
      ->type_name("NAME")
      ->check(presetCheck);
  bootCommand
      ->add_option("--boots", boot.boots,
                   "Boot at most N times, 1 to 100 (each reset starts the next boot); default: the board's limit")
      ->type_name("N")
      ->check(CLI::Range(1, 100).description(""));
  bootCommand->add_option("--trace", boot.trace, "Write every trace event to FILE, one JSON object per line")
      ->type_name("FILE");
  bootCommand->add_option("--console", boot.console, "Write the console text of all boots to FILE")->type_name("FILE");
  bootCommand->add_option("--debug-log", boot.debugLog, "Write the debug lines of all boots to FILE")
      ->type_name("FILE");
  bootCommand->add_flag("--json", boot.json, "Print one JSON summary of the run on stdout, and nothing else");

  std::string initPreset, initDirectory;
  auto* initCommand = app.add_subcommand(
      "init", "Make a board directory: board.json naming a preset, and the board's devices as a new board has them");
  initCommand->add_option("--preset", initPreset, "The preset the board starts from (see `vboard presets`); default: stock")
      ->type_name("NAME")
      ->check(presetCheck);
  initCommand->add_option("DIR", initDirectory, "The directory to make (it must not hold a board yet)")->required();

  std::string inspectDirectory;
  bool inspectJson = false;
  auto* inspectCommand =
      app.add_subcommand("inspect", "Show a board directory's flash map and the variables of its NVRAM store");
  inspectCommand->add_option("DIR", inspectDirectory, "The board directory")->required();
  inspectCommand->add_flag("--json", inspectJson,
                           "Print {\"directory\", \"flash_size\", \"flash_map\", \"store\", \"variables\"} instead");

  bool presetsJson = false;
  auto* presetsCommand = app.add_subcommand("presets", "List the ready-made boards a board file or --preset can name");
  presetsCommand->add_flag("--json", presetsJson, "Print {\"presets\": [{\"name\", \"description\"}]} instead");

  std::string imagesDirectory;
  bool imagesJson = false;
  auto* imagesCommand =
      app.add_subcommand("images", "List the built firmware images: name, kind, entry point, what each produces");
  imagesCommand->add_option("--directory", imagesDirectory, "The image directory; default: the built images")
      ->type_name("DIR");
  imagesCommand->add_flag("--json", imagesJson,
                          "Print {\"images\": [{\"name\", \"kind\", \"entry\", \"libraries\", \"constructors\", "
                          "\"destructors\", \"pcds\", \"consumes\", \"produces\"}]} instead");

  tool::CampaignOptions campaign;
  auto* campaignCommand = app.add_subcommand(
      "campaign", "Boot a board trial after trial with seeded random faults and check its invariants");
  campaignCommand->add_option("--board", campaign.board, "Board file or directory (it is copied, never changed)")
      ->type_name("FILE|DIR");
  campaignCommand->add_option("--preset", campaign.preset, "A ready-made board; default: stock")
      ->type_name("NAME")
      ->check(presetCheck);
  campaignCommand->add_option("--boots", campaign.boots, "Trials to run (each: 5 boots, faults in the first two)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1000000u).description(""));
  campaignCommand->add_option("--seed", campaign.seed, "The seed of the fault plans; default 1")->type_name("S");
  campaignCommand->add_flag("--json", campaign.json, "Print one JSON object instead of the table");

  // Hidden: the event list of docs/trace.md, printed from the declared events.
  auto* traceEventsCommand = app.add_subcommand("trace-events", "Print the trace event list of docs/trace.md");
  traceEventsCommand->group("");

  if (argc <= 1) {
    std::cerr << app.help();
    return tool::kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    std::cerr << "vboard: " << e.what() << "\nRun 'vboard --help' or 'vboard boot --help' for the options.\n";
    return tool::kExitUsage;
  }
  if (!boot.board.empty() && !boot.preset.empty()) {
    std::cerr << "vboard: give --board or --preset, not both (a board file names its preset with \"base\")\n";
    return tool::kExitUsage;
  }
  if (bootCommand->parsed()) return tool::RunBoot(boot, std::cout, std::cerr);
  if (campaignCommand->parsed()) {
    if (!campaign.board.empty() && !campaign.preset.empty()) {
      std::cerr << "vboard: give --board or --preset, not both\n";
      return tool::kExitUsage;
    }
    return tool::RunCampaign(campaign, std::cout, std::cerr);
  }
  if (initCommand->parsed()) return tool::RunInit(initPreset, initDirectory, std::cout, std::cerr);
  if (traceEventsCommand->parsed()) {
    std::cout << TraceEventsMarkdown();
    return 0;
  }
  if (inspectCommand->parsed()) return tool::RunInspect(inspectDirectory, inspectJson, std::cout, std::cerr);
  if (imagesCommand->parsed()) return tool::ListImages(imagesDirectory, imagesJson, std::cout, std::cerr);
  return tool::ListPresets(presetsJson, std::cout);
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
