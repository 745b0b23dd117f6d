#include "Core/TraceEvents.h"

#include <algorithm>
#include <utility>

namespace vboard {
namespace {

// Short names for the rows below.
constexpr unsigned U = kTraceUnsigned;
constexpr unsigned I = kTraceSigned;
constexpr unsigned S = kTraceString;
constexpr unsigned B = kTraceBool;
constexpr unsigned A = kTraceArray;
constexpr unsigned N = kTraceNull;
constexpr unsigned Opt = kTraceOptional;

// One row per event. `who` is always the image (or part of the board) whose
// call or access caused the event; `status` an EFI_STATUS. (Built on first
// use, so that an event recorded during static initialization finds it.)
const std::vector<TraceEventSpec>& Events() {
  static const std::vector<TraceEventSpec> kEvents = {
      // ---- the platform and the image loader
      {"platform", "phase", {{"phase", S, "`power-on`, `pei`, `dxe`, `bds`, `runtime`, `ended`"}},
       "the boot enters a phase"},
      {"platform", "exit-boot-services", {},
       "boot services are gone: the exit-boot-services group has run and the timers are stopped"},
      {"platform", "watchdog", {{"timeout_s", U}, {"code", U}},
       "an image called SetWatchdogTimer (the board records the request; the watchdog never fires)"},
      {"platform", "stall", {{"us", U}, {"who", S}},
       "an image called Stall: the clock moves on that many microseconds (a Stall of 0 is not recorded)"},
      {"loader", "load",
       {{"image", S}, {"kind", S, "`PEIM`, `DXE_DRIVER`, `DXE_RUNTIME_DRIVER`, `UEFI_DRIVER`, `UEFI_APPLICATION`"},
        {"file", S | Opt, "with `--debug-images`: the file it was opened from"}},
       "an image is loaded"},
      {"loader", "entry", {{"image", S}, {"status", U}}, "an image's entry point returned"},
      {"loader", "unload", {{"image", S}, {"status", U}},
       "an image was unloaded (UnloadImage, Exit before its start, or StartImage of an application or of a "
       "driver that failed); a failing Unload member is recorded with its status and the image stays"},
      {"loader", "refused",
       {{"image", S, "the file's name, or `image-N` for a buffer without a file path"}, {"status", U},
        {"why", S}},
       "LoadImage refused the bytes: a PE/COFF image or another machine's object (EFI_UNSUPPORTED), or no "
       "image of this firmware (EFI_LOAD_ERROR)"},
      {"loader", "exit", {{"image", S}, {"status", U}, {"data", S | Opt, "the text of the exit data"}},
       "an image called Exit: its StartImage returns this status"},
      {"fault", "report", {{"who", S}, {"what", S}},
       "a fault was recorded (the same list `--json` gives per boot; in strict mode the boot halts)"},
      {"debug", "line", {{"image", S}, {"level", U, "the debug level mask"}, {"text", S}},
       "an image printed a debug line on the debug port"},
      {"cpu", "wrmsr", {{"image", S}, {"msr", U}, {"value", U}}, "an image wrote a model-specific register"},
      {"bus", "unmapped",
       {{"who", S}, {"op", S, "`read`, `write`"}, {"address", U}, {"width", U}, {"value", U | Opt, "writes"}},
       "an access to an address nothing answers (also a fault)"},

      // ---- PEI services
      {"pei", "boot-mode", {{"mode", U}, {"who", S}}, "a PEIM set the boot mode (SetBootMode)"},
      {"pei", "install-pei-memory", {{"base", U}, {"length", U}, {"ignored", B}, {"who", S}},
       "a PEIM called InstallPeiMemory; permanent memory is installed before the first PEIM, so it is ignored"},
      {"pei", "status-code",
       {{"type", U}, {"value", U}, {"instance", U}, {"who", S},
        {"caller_id", S | Opt, "when the caller gave its GUID"}},
       "a PEIM reported a status code (ReportStatusCode)"},
      {"pei", "install-ppi", {{"guid", S}, {"who", S}}, "a PPI was installed (InstallPpi, one event per descriptor)"},
      {"pei", "reinstall-ppi", {{"guid", S}, {"who", S}}, "a PPI was replaced by a new one (ReInstallPpi)"},
      {"pei", "locate-ppi", {{"guid", S}, {"instance", U}, {"status", U}, {"who", S}},
       "a PEIM looked up a PPI (LocatePpi), found or not"},
      {"pei", "notify-ppi", {{"guid", S}, {"who", S}}, "a PEIM registered a PPI notification (NotifyPpi)"},
      {"pei", "notify", {{"guid", S}, {"owner", S}}, "a PPI notification callback runs for a PPI that is installed"},
      {"pei", "create-hob", {{"type", U}, {"length", U}, {"status", U}, {"who", S}},
       "a PEIM asked for a HOB (CreateHob); EFI_OUT_OF_RESOURCES when the HOB list is full"},

      // ---- memory
      {"memory", "claim-fixed", {{"base", U}, {"length", U}, {"type", U}},
       "the platform holds a fixed area of system memory that the board configuration names, before any image runs"},
      {"memory", "alloc-failed",
       {{"service", S, "`AllocatePages`, `AllocatePool`"},
        {"status", U},
        {"injected", B, "a fault rule made it fail"},
        {"type", U},
        {"allocate_type", U | Opt, "`AllocatePages`"},
        {"pages", U | Opt, "`AllocatePages`"},
        {"size", U | Opt, "`AllocatePool`"}},
       "a memory allocation failed"},
      {"memory", "gcd-add", {{"type", U}, {"base", U}, {"length", U}, {"capabilities", U}, {"status", U}},
       "AddMemorySpace added a range to the memory map of the GCD"},
      {"memory", "gcd-allocate",
       {{"allocate_type", U}, {"type", U}, {"length", U}, {"status", U}, {"base", U | Opt, "when the caller gave one"}},
       "AllocateMemorySpace took a range of the GCD memory map"},
      {"memory", "gcd-free", {{"base", U}, {"length", U}, {"status", U}}, "FreeMemorySpace gave a range back"},
      {"memory", "gcd-remove", {{"base", U}, {"length", U}, {"status", U}},
       "RemoveMemorySpace took a range out of the GCD memory map"},
      {"memory", "gcd-set-attributes", {{"base", U}, {"length", U}, {"attributes", U}, {"status", U}},
       "SetMemorySpaceAttributes changed a range's attributes (caching, protection)"},
      {"memory", "gcd-set-capabilities", {{"base", U}, {"length", U}, {"capabilities", U}, {"status", U}},
       "SetMemorySpaceCapabilities changed a range's capabilities"},

      // ---- events, protocols, configuration tables
      {"event", "create",
       {{"id", U}, {"type", U, "EVT_ bits"}, {"tpl", U}, {"owner", S}, {"group", S | Opt, "group events"}},
       "an event was created (CreateEvent / CreateEventEx)"},
      {"event", "signal", {{"id", U}, {"group", S | Opt, "group events: every event of the group is signalled"}},
       "SignalEvent"},
      {"event", "signal-group", {{"group", S}},
       "the platform signals an event group (ready-to-boot, exit-boot-services, a configuration table changed, ...)"},
      {"event", "notify", {{"id", U}, {"tpl", U}, {"owner", S}}, "an event's notify function runs"},
      {"event", "close", {{"id", U}}, "CloseEvent"},
      {"protocol", "install", {{"guid", S}, {"handle", U}, {"who", S}},
       "a protocol interface was installed on a handle"},
      {"protocol", "reinstall", {{"guid", S}, {"handle", U}, {"who", S}},
       "a protocol interface was replaced (ReinstallProtocolInterface)"},
      {"protocol", "uninstall", {{"guid", S}, {"handle", U}, {"who", S}},
       "a protocol interface was removed from its handle"},
      {"config-table", "install",
       {{"guid", S}, {"entries", U, "tables now in the system table"},
        {"table", U | S | Opt, "its address in RAM, or the host address as text"}},
       "InstallConfigurationTable added a table"},
      {"config-table", "replace",
       {{"guid", S}, {"entries", U}, {"table", U | S | Opt, "as for `install`"}},
       "InstallConfigurationTable replaced the table of a GUID"},
      {"config-table", "remove", {{"guid", S}, {"entries", U}},
       "InstallConfigurationTable with no table removed the table of a GUID"},

      // ---- PCDs
      {"pcd", "install", {{"status", U}, {"tokens", U}}, "the PCD protocols were installed with the board's tokens"},
      {"pcd", "get",
       {{"token", U},
        {"width", U | Opt, "numbers: bytes read"},
        {"value", U | Opt, "numbers"},
        {"pointer", U | Opt, "pointer PCDs: the value's address"},
        {"status", U | Opt, "an unknown token"},
        {"who", S}},
       "an image read a PCD"},
      {"pcd", "set",
       {{"token", U},
        {"type", S, "`u8`, `u16`, `u32`, `u64`, `bool`, `pointer`"},
        {"value", U | S | Opt, "the number, or a pointer PCD's new bytes as hex"},
        {"size", U | Opt, "a pointer PCD that was not set: the size it takes"},
        {"status", U},
        {"who", S}},
       "an image wrote a PCD (or tried to)"},
      {"pcd", "set-sku", {{"sku", U}, {"who", S}}, "an image chose a SKU; the board has one, so nothing changes"},

      // ---- the consoles
      {"console", "install", {{"status", U}}, "the text console protocols were installed"},
      {"console", "line", {{"text", S}}, "the firmware printed a line on the text console"},
      {"console", "clear", {}, "the firmware cleared the text console (ClearScreen)"},
      {"console",
       "screen",
       {{"present", B},
        {"width", U | Opt, "the graphics output's resolution"},
        {"height", U | Opt},
        {"columns", U | Opt, "text cells drawn a row"},
        {"rows", U | Opt},
        {"font", S | Opt, "the console font's file"},
        {"error", S | Opt, "why the console stays text-only"}},
       "the console draws its text on a graphics output from now on (present), or it cannot (error)"},
      {"console", "key", {{"scan", U}, {"char", U}}, "a scripted key arrived at the console input"},
      {"console", "read", {{"scan", U}, {"char", U}, {"who", S}}, "ReadKeyStroke returned a key"},
      {"console", "reset", {{"discarded", U}}, "the console input was reset; the keys waiting were dropped"},

      // ---- variables and runtime services
      {"variable", "load", {{"count", U}, {"used", U, "bytes of the store in use"}},
       "the variable services read the non-volatile variables from their store"},
      {"variable", "get",
       {{"name", S}, {"guid", S | N, "null when the caller gave none"}, {"attributes", U}, {"size", U}, {"status", U},
        {"who", S}},
       "GetVariable"},
      {"variable", "set",
       {{"name", S}, {"guid", S | N, "as for `get`"}, {"attributes", U}, {"size", U}, {"status", U}, {"who", S}},
       "SetVariable wrote a variable (or was refused)"},
      {"variable", "delete",
       {{"name", S}, {"guid", S | N, "as for `get`"}, {"attributes", U}, {"size", U}, {"status", U}, {"who", S}},
       "SetVariable with no data deleted a variable (or was refused)"},
      {"runtime", "set-time",
       {{"year", U}, {"month", U}, {"day", U}, {"hour", U}, {"minute", U}, {"second", U},
        {"time_zone", I, "minutes from UTC; 2047: unspecified"}},
       "SetTime set the real-time clock"},
      {"runtime", "virtual-map", {{"ranges", U}, {"map", A, "`phys`, `virt`, `pages`, `type` per runtime range"}},
       "SetVirtualAddressMap accepted the map; the virtual-address-change notifications run next"},
      {"runtime", "convert-pointer",
       {{"before", U},
        {"after", U},
        {"status", U},
        {"who", S},
        {"image", S | Opt, "the pointer lies in this image's own code or data; `before` and `after` are offsets into it"}},
       "a runtime image converted a pointer (ConvertPointer)"},
      {"reset", "request",
       {{"type", S, "`cold`, `warm`, `shutdown`, `platform`"},
        {"status", U},
        {"who", S},
        {"requested_type", U | Opt, "a type the platform does not know; it resets cold"},
        {"data_size", U | Opt, "when reset data came with it"},
        {"data", S | Opt, "the first 256 bytes of the reset data, when readable"}},
       "ResetSystem was called; the boot ends with a reset"},

      // ---- the OS side
      {"os", "get-memory-map", {{"status", U}, {"key", U}}, "the OS loader read the memory map"},
      {"os", "exit-boot-services", {{"status", U}}, "the OS loader called ExitBootServices"},
      {"os", "set-virtual-address-map", {{"status", U}, {"ranges", U | Opt, "runtime ranges in the map"}},
       "the OS called SetVirtualAddressMap: one event with `ranges` as the call returns, one without "
       "as the OS goes on"},
      {"os", "set-variable", {{"name", S}, {"guid", S}, {"status", U}},
       "a scripted `os.runtime` action wrote a variable"},
      {"os", "get-variable",
       {{"name", S}, {"guid", S}, {"status", U}, {"attributes", U | Opt, "when found"},
        {"data", S | Opt, "when found"}},
       "a scripted `get_variable` action read a variable"},

      // ---- the system controller: mailbox, flash, security engine
      {"mailbox", "command",
       {{"word", U}, {"cmd", U}, {"sub", U}, {"src_reg", U}, {"dst_reg", U}, {"wbuf", A, "four words"}, {"status", U},
        {"fault", S | Opt, "`mailbox.error`: an injected error"},
        {"busy_us", U | Opt, "how long the mailbox was busy with it, from the command word to completion"},
        {"who", S | Opt, "the image that wrote the command word"},
        {"late_ns", U | Opt, "`mailbox.late`: how much later it completed"}},
       "a mailbox command completed"},
      {"mailbox", "protocol-violation", {{"word", U}, {"who", S}, {"reason", S}},
       "a command word was written while the mailbox was busy, or with reserved bits set (also a fault)"},
      {"mailbox", "unknown-command", {{"word", U}, {"cmd", U}, {"who", S}},
       "the controller does not know the command; it completes with an error"},
      {"mailbox", "reset", {{"cmd", U}, {"type", S, "`warm`, `cold`, `shutdown`, `global`"}, {"who", S}},
       "a reset command (0xF0 to 0xF3) was accepted"},
      {"mailbox", "reset-now", {{"type", S}, {"who", S}},
       "the controller takes the board down for the reset it accepted"},
      {"mailbox", "record", {{"address", U}, {"length", U}, {"bytes", S}},
       "the controller read the SPI settings record from RAM"},
      {"mailbox", "device-disable",
       {{"mask", U},
        {"devices", A | Opt, "names of the devices switched off"},
        {"off", U | Opt, "every device now off"},
        {"size", U | Opt, "refused"},
        {"refused", S | Opt, "why"}},
       "command 6 switched SoC devices off, or was refused"},
      {"mailbox", "pmic", {{"op", S, "`write`, `read`, `update`"}, {"register", U}, {"before", U}, {"after", U}},
       "command 0xFF reached a PMIC register"},
      {"spi", "read",
       {{"offset", U}, {"length", U}, {"corrupted_xor", U | Opt, "an injected corruption"},
        {"flipped_bits", U | Opt, "injected bit flips"}, {"flipped_at", A | Opt, "the flash offsets of the first 16"}},
       "the system controller read the flash"},
      {"spi", "program", {{"offset", U}, {"length", U}, {"ignored", B | Opt, "an injected fault dropped it"}},
       "the system controller programmed the flash"},
      {"spi", "erase",
       {{"offset", U, "the block"}, {"length", U}, {"requested", U | Opt, "an offset inside the block"},
        {"ignored", B | Opt, "an injected fault dropped it"}},
       "the system controller erased a flash block"},
      {"spi", "program-over-unerased", {{"offset", U}, {"bytes", U}},
       "a program needed bits set that only an erase sets (also a fault)"},
      {"spi", "power-cut",
       {{"offset", U}, {"programmed", U | Opt, "bytes a program wrote"}, {"erased", U | Opt, "bytes an erase cleared"},
        {"page", U | Opt, "the page a random cut left partly programmed"},
        {"bits_left", U | Opt, "bits of that page left unprogrammed"},
        {"erased_bits", U | Opt, "bits a random cut erased"}},
       "an injected power cut stopped a program or an erase part way"},
      {"spi", "refused", {{"op", S}, {"offset", U}, {"length", U}}, "a flash access outside the flash (also a fault)"},
      {"security-engine", "message", {{"code", U}, {"result", U}, {"who", S}},
       "a message through command 0xE8 completed"},
      {"security-engine", "unknown-message", {{"code", U}, {"who", S}},
       "the engine does not know the message; the command completes with an error"},
      {"security-engine", "hash",
       {{"algorithm", U, "index"}, {"address", U}, {"length", U}, {"result", U}, {"who", S},
        {"fault", S | Opt, "when injected"}},
       "the engine answered a hash request (message 0x85) it took"},

      // ---- other devices
      {"pcie", "write",
       {{"bus", U}, {"device", U}, {"function", U}, {"register", U}, {"width", U}, {"value", U}, {"who", S}},
       "a PCI configuration-space write"},
      {"pcie", "read-only-bits", {{"register", U}, {"device", S, "the function's name"}},
       "a configuration write tried to change bits that are read-only"},
      {"message-bus", "read", {{"port", U}, {"register", U}, {"data", U}},
       "a message-bus read through the host bridge"},
      {"message-bus", "write", {{"port", U}, {"register", U}, {"data", U}},
       "a message-bus write through the host bridge"},
      {"host-control", "host-ready", {{"who", S}},
       "the firmware set bit 0 of the host-ready register"},
      {"display", "controller", {{"vbt_address", U, "0: no VBT"}, {"vbt_size", U}, {"policy_revision", U}},
       "the board installed the graphics function's PCI I/O and the graphics policy at the start of DXE"},
      {"display", "attributes", {{"operation", U, "the PCI I/O attribute operation"}, {"attributes", U, "the decodes now on"}, {"who", S}},
       "the graphics driver changed the graphics function's attributes"},
      {"display", "panel-power-lock", {{"unlocked", B}, {"who", S}},
       "the panel power control register's unlock field was written"},
      {"display", "vga-plane", {{"disabled", B}, {"who", S}}, "the VGA plane was switched on or off"},
      {"display", "vga-port", {{"port", U}, {"value", U}, {"who", S}}, "a VGA port was written"},
      {"display", "pll", {{"pipe", S, "`a` or `b`"}, {"divider", U, "the divider register"}, {"control", U}},
       "a display PLL was enabled; pipe A's locks a set time later"},
      {"display", "pipe", {{"pipe", S}, {"enabled", B}, {"who", S}}, "a display pipe was switched on or off"},
      {"display", "plane", {{"pipe", S}, {"enabled", B}, {"surface", U, "graphics address"}, {"stride", U}, {"width", U}, {"height", U}},
       "a plane's surface register was written, latching its registers"},
      {"display", "dsi-packet", {{"word", U, "the generic control word"}, {"lp", B, "low-power (else high-speed)"}},
       "the DSI controller sent a packet to the panel"},
      {"display", "dsi-video", {{"on", B}, {"value", U}}, "the DSI port's DPI control turned video on or shut it down"},
      {"display", "dsi-command-mode",
       {{"address", U, "physical address"}, {"length", U}, {"flags", U, "bits 1-0 of the address register"}, {"who", S}},
       "the DSI controller's command-mode engine sent a block from memory as a DCS long write"},
      {"panel_control", "write", {{"register", S}, {"value", U}, {"who", S}},
       "the panel's power-up wrote the panel control page"},
      {"bds", "graphics-output",
       {{"children", U, "the graphics driver's child handles"}, {"present", B}, {"width", U | Opt}, {"height", U | Opt}},
       "after BDS connected the controllers: the graphics output the console would take"},
      {"ipc-lock", "install", {{"address", U}, {"lock_mode", U}, {"fw_pending", U}},
       "the OS published the mailbox lock"},
      {"ipc-lock", "write", {{"byte", S, "`FwBusy`, `LockMode`, `FwPending`"}, {"value", U}, {"who", S}},
       "the firmware changed a lock byte"},
      {"ipc-lock", "os-release", {{"byte", S}, {"value", U}}, "the OS side cleared `FwPending`"},

      // ---- the NVRAM store
      {"nvram", "load", {{"variables", U}, {"free_offset", U}, {"damaged", B}},
       "the variable services read the NVRAM store at DXE start"},
      {"nvram", "append", {{"name", S}, {"offset", U}, {"length", U}, {"status", U}},
       "a variable change was appended to the store"},
      {"nvram", "delete", {{"name", S}, {"offset", U}, {"status", U}}, "a variable was marked deleted in the store"},
      {"nvram", "write",
       {{"offset", U, "store offset"}, {"length", U}, {"status", U},
        {"in_step", B | Opt, "on success, with the board's flash: it holds the memory copy over the range"},
        {"differs_at", U | Opt, "the first store offset where it does not"}},
       "the variable services called the store driver's Write"},
      {"nvram", "reclaim",
       {{"variables", U, "the entries moved"},
        {"bank", U, "store offset of the bank written; 0: the whole store, block 0 included"},
        {"generation", U | Opt, "the new bank's generation"}},
       "the store was rebuilt with the variables that are valid"},
      {"nvram", "reclaim-failed", {{"bank", U}, {"status", U}},
       "a step of a reclaim failed; the old bank stays the store and the reclaim stays due"},
      {"nvram", "unread", {{"what", S}},
       "the memory copy holds a page PEI could not read; the flash is left alone"},
      {"nvram", "refused", {{"what", S}}, "a change was refused (EFI_DEVICE_ERROR) because the copy was not read whole"},
      {"nvram", "full", {{"size", U}}, "the valid variables do not fit the store even after a rebuild"},
      {"nvram", "problem", {{"what", S}}, "the store is damaged; it is rebuilt at its first change"},
      {"nvram", "memory-only", {{"offset", U}, {"length", U}},
       "no store driver reaches the flash: a change went to the memory copy only"},

      // ---- the board
      {"board", "nvram-copy",
       {{"source", S, "`emmc`: the eMMC default image, `spi`: the SPI store as it is"}, {"size", U},
        {"offset", U | Opt, "`spi`"}},
       "the platform's PEI step placed a store at the NVRAM memory copy"},
      {"board", "sync-nvram", {{"base", U}, {"source", U}, {"size", U}, {"status", U}},
       "the platform's PEI step called `SyncNvram` of the early NVRAM selection (a reset it requested lands within "
       "the next millisecond)"},
      {"board", "all-drivers-connected", {{"status", U}},
       "the boot manager installed ALL_DRIVERS_CONNECTED_PROTOCOL_GUID (after connecting, or before DXE: `bds`)"},
      {"board", "boot-end",
       {{"end", S, "`handoff`, `reset`, `halt`, `hang`, `waits-for-input`"},
        {"virtual_us", U},
        {"text", S | Opt},
        {"reset_type", S | Opt},
        {"requester", S | Opt}},
       "the boot ended"},

      // ---- host volumes
      {"volume", "install",
       {{"volume", S, "its folder"}, {"read_only", B}, {"device_path", B}, {"removable", B}, {"status", U}},
       "a volume was published on its handle"},
      {"volume", "open-volume", {{"volume", S}, {"path", S}, {"who", S}}, "OpenVolume gave a root handle"},
      {"volume", "open",
       {{"volume", S}, {"path", S}, {"mode", U}, {"status", U}, {"who", S}, {"directory", B | Opt, "opened"},
        {"reason", S | Opt, "refused"}},
       "a file or directory was opened, or the open was refused"},
      {"volume", "create", {{"volume", S}, {"path", S}, {"directory", B}, {"who", S}},
       "an open with the create mode made a new entry"},
      {"volume", "read", {{"volume", S}, {"path", S}, {"position", U}, {"requested", U}, {"returned", U}, {"who", S}},
       "file data was read"},
      {"volume", "write", {{"volume", S}, {"path", S}, {"position", U}, {"length", U}, {"who", S}},
       "file data was written"},
      {"volume", "set-info", {{"volume", S}, {"path", S}, {"file_size", U}, {"who", S}},
       "SetInfo changed a file's size"},
      {"volume", "close", {{"volume", S}, {"path", S}, {"who", S}}, "a handle was closed"},
      {"volume", "delete", {{"volume", S}, {"path", S}, {"status", U}, {"who", S}},
       "a handle was closed and its entry deleted"},

      // ---- capsules
      {"capsule", "submit", {{"guid", S}, {"size", U}, {"flags", U}, {"scatter_gather", B}, {"who", S}},
       "UpdateCapsule took a capsule"},
      {"capsule", "reject", {{"count", U}, {"status", U}, {"who", S}}, "UpdateCapsule refused the capsules given"},
      {"capsule", "keep", {{"guid", S}, {"size", U}, {"who", S}},
       "at the end of the boot: a capsule is kept for the next power-on (persist-across-reset)"},
      {"capsule", "dropped", {{"guid", S}, {"size", U}, {"who", S}, {"reason", S}},
       "at the end of the boot: a capsule is lost"},
      {"capsule", "process",
       {{"guid", S}, {"size", U}, {"valid", B}, {"version", U | Opt, "when readable"},
        {"problem", S | Opt, "when not valid"}},
       "the updater took a pending capsule, when PEI starts"},
      {"capsule", "record-version", {{"value", U}, {"stored", B}},
       "KovaLastAttemptVersion was written to the NVRAM store in the flash"},
      {"capsule", "store-rewrite", {{"offset", U}, {"size", U}}, "the updater packed the store to make room"},
      {"capsule", "store-full", {{"variables", U}}, "the updater could not make room in the store"},
      {"capsule", "remove-file", {{"volume", S}, {"removed", B}, {"reason", S | Opt, "kept"}},
       "the capsule's file on a volume was removed (or kept: on a read-only volume, or not readable as the capsule)"},

      // ---- the TPM
      {"tpm", "install", {{"status", U}, {"log", U, "address of the event log"}}, "the TrEE protocol was installed"},
      {"tpm", "extend",
       {{"pcr", U}, {"event_type", U}, {"flags", U}, {"length", U}, {"event_size", U}, {"sha256", S}, {"logged", B},
        {"status", U}, {"who", S}},
       "HashLogExtendEvent measured data"},
      {"tpm", "refuse", {{"reason", S}, {"who", S}}, "HashLogExtendEvent refused an event (EFI_INVALID_PARAMETER)"},
      {"tpm", "command", {{"code", U}, {"response", U}, {"who", S}}, "SubmitCommand was given a TPM command"},

      // ---- the I2C controllers
      {"i2c", "xfer",
       {{"bus", U},
        {"addr", U, "the 7-bit target address"},
        {"dir", S, "`w`, `r`"},
        {"data", S, "the bytes on the bus after the address, as hex"},
        {"stop", B, "ended with STOP (false: a repeated START followed)"},
        {"nack", S | Opt, "`address`, `data`: the target did not acknowledge and the controller aborted"}},
       "one I2C transaction, from its START to its STOP or repeated START"},
      {"i2c", "hang", {{"bus", U}, {"addr", U}}, "an injected fault hung the bus at a START; nothing more goes out this boot"},

      // ---- the GPIO controller
      {"gpio", "edge", {{"pin", U}, {"rising", B, "false: a falling edge"}},
       "an enabled edge on a pin set its edge status"},
      {"gpio", "output", {{"pin", U}, {"level", B}, {"who", S}}, "the firmware changed a pin's output latch"},

      // ---- firmware volumes, progress text, the update start
      {"fv", "install", {{"volume", U, "index, in handle order"}, {"files", U}, {"status", U}},
       "a firmware volume was published (EFI_FIRMWARE_VOLUME2_PROTOCOL on a new handle)"},
      {"fv", "read-section",
       {{"volume", U}, {"guid", S}, {"type", U, "the section type asked for"}, {"status", U}, {"who", S},
        {"size", U | Opt, "bytes handed over, on success"}},
       "an image read a section of a firmware-volume file"},
      {"progress", "text", {{"text", S}, {"who", S}}, "a progress line was shown through the progress-text protocol"},
      {"board", "update-start", {{"status", U}},
       "BDS installed the update-start protocol: device updates may run (after connecting, before ready-to-boot)"},

      // ---- the touch controller
      {"touch", "mode", {{"mode", S, "`application`, `bootloader`"}, {"reason", S}},
       "the touch controller entered its bootloader, or its application runs again"},
      {"touch", "command",
       {{"command", S, "`backup`, `report-all`, `reset`"}, {"checksum", U, "the configuration checksum it concerns"}},
       "the touch controller's command processor took a command"},
      {"touch", "frame",
       {{"index", U, "from 1 in this boot"}, {"length", U}, {"result", S, "`passed`, `failed`"},
        {"reason", S | Opt, "failed"}},
       "the touch controller's bootloader checked a firmware frame"},
      {"touch", "serial-data", {{"bytes", U}, {"product_id", U}, {"status", U, "0: kept"}},
       "the touch controller received a whole serial-data stream"},
      {"touch", "nack", {{"address", U}}, "the touch controller did not acknowledge its address (an injected fault)"},
      {"touch", "power-cut", {{"frames", U, "frames taken in this boot"}},
       "an injected power cut during a touch firmware flash"},
      // ---- the embedded controller
      {"ec", "system-command", {{"kind", S, "`start`, `boot`, `other`"}, {"length", U}},
       "the EC took a system command record (register 0x0A)"},
      {"ec", "command",
       {{"record", U, "the record's first byte"}, {"status", U, "the answer's status"}, {"pec", B, "PEC on"},
        {"address", U | Opt, "the address of an erase, set-address or checksum record"}},
       "the EC took a block-write record; its answer is ready after the record's latency"},
      {"ec", "update-mode", {{"on", B}}, "the EC entered or left update mode (PEC follows it)"},
      {"ec", "pec-error",
       {{"direction", S, "`write`"}, {"expected", U | Opt}, {"got", U | Opt}},
       "a block write came with a wrong PEC (not acknowledged) or without one (dropped); also a fault"},
      {"ec", "power-cut", {{"address", U}, {"programmed", U, "bytes programmed since power-on"}},
       "an injected power cut stopped the EC part way through a program"},
      // ---- the dock keyboard and the console that reads it
      {"dock", "report",
       {{"report", S, "the 8-byte keyboard report, hex"}, {"pending", U, "reports waiting, this one included"}},
       "the dock keyboard's keys changed: it holds a new input report and its attention line is low"},
      {"dock", "read",
       {{"what", S, "`input`, `hid-descriptor`, `report-descriptor`, `register`"},
        {"bytes", U},
        {"register", U | Opt, "when a register was named"},
        {"pending", U | Opt, "input reads: reports still waiting"}},
       "the firmware read from the dock keyboard"},
      {"dock", "command",
       {{"opcode", U}, {"name", S, "`set-power`, `reset`, `ignored`"}, {"power", U | Opt, "SET_POWER: 0 on, 1 sleep"}},
       "the dock keyboard took a HID over I2C command"},
      {"dock", "write", {{"register", U}, {"bytes", U}}, "the firmware wrote data to a dock keyboard register other than its command register (ignored)"},
      {"dock-console", "start",
       {{"status", U | Opt, "what Start returned"}, {"reason", S | Opt, "why Start was not called"}},
       "the dock is attached: the platform called Start of the keyboard's start protocol"},
      {"dock-console", "key",
       {{"scan", U}, {"char", U}, {"shift", U, "the key's shift state"}, {"toggle", U, "the key's toggle state"}},
       "the console reader read a key stroke from the dock keyboard (ReadKeyStrokeEx)"},
      {"dock-console", "refused", {{"status", U}},
       "the dock keyboard signalled a key but ReadKeyStrokeEx returned an error (the key is used up)"},
  };
  return kEvents;
}

using Key = std::pair<std::string_view, std::string_view>;

// The rows sorted by source and event, for lookup.
const std::vector<const TraceEventSpec*>& Index() {
  static const std::vector<const TraceEventSpec*> index = [] {
    std::vector<const TraceEventSpec*> rows;
    for (const auto& row : Events()) rows.push_back(&row);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto* a, const auto* b) { return Key(a->src, a->ev) < Key(b->src, b->ev); });
    return rows;
  }();
  return index;
}

unsigned TypeOf(const nlohmann::ordered_json& value) {
  if (value.is_number_unsigned()) return kTraceUnsigned | kTraceSigned;
  if (value.is_number_integer()) return value.get<std::int64_t>() >= 0 ? kTraceUnsigned | kTraceSigned : kTraceSigned;
  if (value.is_string()) return kTraceString;
  if (value.is_boolean()) return kTraceBool;
  if (value.is_array()) return kTraceArray;
  if (value.is_object()) return kTraceObject;
  if (value.is_null()) return kTraceNull;
  return 0;  // a floating-point number: no field takes one
}

std::string Name(std::string_view src, std::string_view ev) {
  return std::string(src) + "/" + std::string(ev);
}

}  // namespace

std::span<const TraceEventSpec> TraceEventTable() { return Events(); }

const TraceEventSpec* FindTraceEvent(std::string_view src, std::string_view ev) {
  const auto& index = Index();
  auto it = std::lower_bound(index.begin(), index.end(), Key(src, ev),
                             [](const auto* row, const Key& key) { return Key(row->src, row->ev) < key; });
  return it != index.end() && (*it)->src == src && (*it)->ev == ev ? *it : nullptr;
}

std::string TraceTypeText(unsigned types) {
  static constexpr std::pair<unsigned, const char*> kWords[] = {
      {kTraceUnsigned, "unsigned"}, {kTraceSigned, "signed"}, {kTraceString, "string"}, {kTraceBool, "bool"},
      {kTraceArray, "array"},       {kTraceObject, "object"}, {kTraceNull, "null"}};
  std::string text;
  for (auto [bit, word] : kWords) {
    if (!(types & bit)) continue;
    if (!text.empty()) text += " or ";
    text += word;
  }
  return text.empty() ? "no type" : text;
}

std::string CheckTraceEvent(std::string_view src, std::string_view ev, const nlohmann::ordered_json& fields) {
  const auto* row = FindTraceEvent(src, ev);
  if (!row) return "event " + Name(src, ev) + " is not declared";
  if (!fields.is_object()) return "event " + Name(src, ev) + ": its fields are not an object";
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    auto spec = std::find_if(row->fields.begin(), row->fields.end(),
                             [&](const TraceFieldSpec& f) { return f.name == it.key(); });
    if (spec == row->fields.end()) return "event " + Name(src, ev) + ": field '" + it.key() + "' is not declared";
    if (!(TypeOf(it.value()) & spec->types)) {
      std::string value = it.value().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      if (value.size() > 40) value = value.substr(0, 37) + "...";
      return "event " + Name(src, ev) + ": field '" + it.key() + "' is a " + it.value().type_name() + " (" + value +
             "), declared " + TraceTypeText(spec->types & kTraceTypeBits);
    }
  }
  for (const auto& spec : row->fields) {
    if (!(spec.types & kTraceOptional) && !fields.contains(spec.name)) {
      return "event " + Name(src, ev) + ": field '" + std::string(spec.name) + "' is missing";
    }
  }
  return {};
}

std::string TraceEventsMarkdown() {
  std::string out = "| `src` | `ev` | Fields | When |\n|---|---|---|---|\n";
  for (const auto& row : Events()) {
    std::string fields = row.fields.empty() ? "(none)" : "";
    for (const auto& f : row.fields) {
      if (!fields.empty()) fields += "; ";
      fields += '`';
      fields += f.name;
      fields += "` ";
      fields += TraceTypeText(f.types & kTraceTypeBits);
      if (f.types & kTraceOptional) fields += ", optional";
      if (!f.note.empty()) fields += " (" + std::string(f.note) + ")";
    }
    out += "| `" + std::string(row.src) + "` | `" + std::string(row.ev) + "` | " + fields + " | " +
           std::string(row.meaning) + " |\n";
  }
  return out;
}

}  // namespace vboard
