// vboard: the KP630X virtual board on the command line.
#include <CLI/CLI.hpp>
#include <iostream>
#include <map>

#include "Board/Files/Presets.h"
#include "Core/TraceEvents.h"
#include "Tool/Commands.h"
#include "Tool/Completion.h"
#include "Tool/Coverage.h"
#include "Tool/Views.h"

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
  vboard boot --boots 2 --expect handoff --quiet
                                       two power-ons; exit status 1 unless both hand off
  vboard presets                       list the ready-made boards
  vboard images                        list the built firmware images and what each produces
  vboard init --preset stock b         make a board directory b (board.json, flash, eMMC image)
  vboard boot --board b --boots 3      boot it; its devices are saved back after every boot
  vboard inspect b                     the flash map and the variables of b's NVRAM store
  source <(vboard completion bash)     complete subcommands, options, presets in bash

Board files: docs/board-file.md. Trace events: docs/trace.md. Getting started: docs/user-guide.md;
every preset, step by step: docs/guide.md. Debugging and profiling the images: docs/debugging.md.)TXT";

const char* kBootFooter = R"TXT(
Without --board or --preset the built-in stock board boots; no files are needed.
A board boots again after a reset, up to its boot limit; the run stops at the first
boot that hands off to the OS, halts, hangs or waits for input (an image polls for a
key and none is scheduled: "end": "waits-for-input", after platform.input_wait_ms).
--boots N powers the board on exactly N times instead, however each boot ends: after
a hand-off the OS runs its actions and switches the board off (unless the board file
keeps the OS running, "os": {"keep_running": true}, which ends the run there).

Output:
  default      the console text of each boot as the firmware printed it, then a summary
               of the boot (how it ended, virtual time, images and entry status, faults)
  -            as FILE of --console, --debug-log, --trace or --json: standard output
               (one of them at most); the console text and summary then go to stderr
  --json       exactly one JSON object on stdout and nothing else (--json FILE: in FILE):
               {"board", "boots": [{"boot", "end", "reset", "text", "requester",
                "virtual_us", "images": [{"name", "entry_status", "entry_status_name"}],
                "faults": [{"who", "what"}]}]}
               "end": handoff, reset, halt, hang or waits-for-input
  --debug-log  one line per debug message:
               [   12.345678] boot 1 BoardAddonDxe INFO  text
               (virtual seconds since power-on, boot, image, level, text)

Exit status: 0 after a run; 1 when a boot did not end as --expect asks, or, without
--expect, when every boot hung; 2 for a bad board file, board directory or command line;
1 for any other failure (an image that cannot be loaded, a file that cannot be written).

Examples:
  vboard boot --preset stock --boots 3
  vboard boot --board boards/update/          reads boards/update/board.json
  vboard boot --board b.json --console con.txt --debug-log debug.txt
  vboard boot --trace t.jsonl && jq -c 'select(.src == "loader")' t.jsonl
  vboard boot --json | jq -r '.boots[] | "\(.boot) \(.end)"'
  vboard boot --trace - | jq -c 'select(.src == "mailbox")'
  vboard boot --trace t.json --trace-format chrome     open t.json in ui.perfetto.dev
  vboard boot --preset factory-fresh --boots 3 --expect reset,handoff -q)TXT";

int Main(int argc, char** argv) {
  using namespace vboard;
  CLI::App app{kAbout, "vboard"};
  app.footer(kMainFooter);
  app.require_subcommand(1);
  app.get_formatter()->column_width(24);
  app.set_version_flag("--version", std::string("vboard ") + VBOARD_VERSION);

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
                   "Power the board on N times, 1 to 100, however each boot ends; default: boot again after a "
                   "reset, up to the board's limit")
      ->type_name("N")
      ->check(CLI::Range(1, 100).description(""));
  bootCommand->add_option("--trace", boot.trace, "Write every trace event to FILE (\"-\": stdout), one JSON object per line")
      ->type_name("FILE");
  bootCommand
      ->add_option("--trace-format", boot.traceFormat,
                   "The trace's format: jsonl (one JSON object per event; default) or chrome (Chrome trace-event "
                   "JSON, a timeline for Perfetto or chrome://tracing)")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"jsonl", "chrome"}).description(""));
  bootCommand->add_option("--console", boot.console, "Write the console text of all boots to FILE (\"-\": stdout)")
      ->type_name("FILE");
  bootCommand->add_option("--debug-log", boot.debugLog, "Write the debug lines of all boots to FILE (\"-\": stdout)")
      ->type_name("FILE");
  auto* jsonOption = bootCommand
                         ->add_option("--json", boot.json,
                                      "Print one JSON summary of the run on stdout, and nothing else; or write it "
                                      "to FILE")
                         ->type_name("[FILE]")
                         ->expected(0, 1);
  bootCommand
      ->add_option("--debug-images", boot.debugImages,
                   "Load every image from a file of its own, DIR/bootN/NAME.so, kept after the run, so that gdb "
                   "and perf see the images' symbols and source lines (docs/debugging.md)")
      ->type_name("DIR");
  bootCommand
      ->add_option("--images", boot.images,
                   "Run the host images (host) or the target build's PE32 images on the emulated IA32 "
                   "processor (target); default: as the board file's images.mode says, else host")
      ->type_name("host|target")
      ->check(CLI::IsMember({"host", "target"}).description(""));
  bootCommand
      ->add_option("--coverage", boot.coverage,
                   "Write DIR/index.html: the firmware lines this run ran, per image (a build of the coverage "
                   "preset; gcovr)")
      ->type_name("DIR");
  bootCommand->add_flag("-q,--quiet", boot.quiet, "Print neither the console text nor the summary (errors still go to stderr)");
  bootCommand
      ->add_option("--expect", boot.expect,
                   "Exit with status 1 unless every boot ends as one of END: handoff, reset, halt, hang, "
                   "waits-for-input")
      ->type_name("END[,END...]")
      ->delimiter(',')
      ->check(CLI::IsMember(tool::EndNames()).description(""));
  bootCommand
      ->add_option("--screenshot", boot.screenshot,
                   "Write what the built-in panel shows at the hand-off (or at the end) of the last boot to FILE, "
                   "a PNG picture; black when the firmware has the panel's plane off (the summary says why)")
      ->type_name("FILE");
  bootCommand->add_option("--screenshot-hdmi", boot.screenshotHdmi, "The same of the HDMI sink")->type_name("FILE");
  bootCommand
      ->add_option("--screenshot-boot", boot.screenshotBoot,
                   "Take the screenshots of boot N of the run instead of the last one")
      ->type_name("N")
      ->check(CLI::Range(1, 100).description(""));
  bootCommand
      ->add_option("--inspect", boot.inspect,
                   "At each boot's hand-off, show these views (with --json: in \"inspect\" of each boot): "
                   "variables, handles, drivers, memmap, tables, devices")
      ->type_name("VIEW[,VIEW...]")
      ->delimiter(',');

  std::string initPreset, initDirectory;
  auto* initCommand = app.add_subcommand(
      "init", "Make a board directory: board.json naming a preset, and the board's devices as a new board has them");
  initCommand->add_option("--preset", initPreset, "The preset the board starts from (see `vboard presets`); default: stock")
      ->type_name("NAME")
      ->check(presetCheck);
  initCommand->add_option("DIR", initDirectory, "The directory to make (it must not hold a board yet)")->required();

  std::string inspectDirectory;
  bool inspectJson = false;
  std::vector<std::string> inspectViews;
  auto* inspectCommand =
      app.add_subcommand("inspect", "Show a board directory's flash map and the variables of its NVRAM store");
  inspectCommand->add_option("DIR", inspectDirectory, "The board directory")->required();
  inspectCommand
      ->add_option("--view", inspectViews,
                   "Show these views instead: variables, devices (the others need a boot: vboard boot --inspect)")
      ->type_name("VIEW[,VIEW...]")
      ->delimiter(',');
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

  std::string vbtPreset, vbtDescription, vbtOutput;
  auto* vbtCommand = app.add_subcommand(
      "vbt", "Write the video BIOS table a preset's graphics policy serves, or one built from a JSON description");
  vbtCommand->add_option("--preset", vbtPreset, "The preset whose table to write; default: stock")->type_name("NAME");
  vbtCommand->add_option("--description", vbtDescription, "A JSON description of the table (docs/board-file.md)")
      ->type_name("FILE");
  vbtCommand->add_option("OUT", vbtOutput, "The file to write")->required();
  std::string completionShell;
  auto* completionCommand = app.add_subcommand("completion", "Print a shell completion script: source <(vboard completion bash)");
  completionCommand->add_option("SHELL", completionShell, "The shell: bash")->required()->check(CLI::IsMember({"bash"}));

  // Hidden: the coverage report of what ran since the counters were reset (./run-tests coverage).
  std::string coverageOut;
  auto* coverageCommand = app.add_subcommand("coverage-report", "Write the coverage report of the lines counted so far");
  coverageCommand->add_option("DIR", coverageOut, "Where the report goes")->required();
  coverageCommand->group("");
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
  // --json with no FILE: standard output.
  if (jsonOption->count() > 0 && boot.json.empty()) boot.json = tool::kStandardOutput;
  if (bootCommand->parsed()) return tool::RunBoot(boot, std::cout, std::cerr);
  if (completionCommand->parsed()) {
    std::map<std::string, tool::CompletionWords> values;
    std::vector<std::string> presets;
    for (const auto& preset : Presets()) presets.push_back(preset.name);
    values["boot --preset"] = {presets};
    values["init --preset"] = {presets};
    values["campaign --preset"] = {presets};
    values["boot --expect"] = {tool::EndNames(), true};
    values["boot --inspect"] = {tool::ViewNames(), true};
    values["boot --trace-format"] = {{"jsonl", "chrome"}};
    values["inspect --view"] = {tool::ViewNames(), true};
    values["completion SHELL"] = {{"bash"}};
    std::cout << tool::BashCompletion(app, values);
    return 0;
  }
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
  if (coverageCommand->parsed()) {
    return tool::WriteCoverageReport(tool::CurrentCoverageBuild(), coverageOut, std::cerr);
  }
  if (inspectCommand->parsed()) return tool::RunInspect(inspectDirectory, inspectViews, inspectJson, std::cout, std::cerr);
  if (imagesCommand->parsed()) return tool::ListImages(imagesDirectory, imagesJson, std::cout, std::cerr);
  if (vbtCommand->parsed()) return tool::WriteVbt(vbtPreset, vbtDescription, vbtOutput, std::cout, std::cerr);
  return tool::ListPresets(presetsJson, std::cout);
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
