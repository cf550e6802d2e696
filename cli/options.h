// The native program's command line: the options record, its parsing, and the
// texts of --help and --version. No argument at all keeps the wizard.
#pragma once

#include <cstddef>

// Exit status of a command line that cannot be run (EX_USAGE): an unknown
// option, a missing or bad value, two modes at once, a missing --yes, ...
// Nothing has been sent when a run ends with it.
inline constexpr int kExitUsage = 64;

enum class CliMode {
  Wizard,      // no mode option: the dialogs in this terminal (--log may be given)
  Help,        // --help
  Version,     // --version
  Unattended,  // --device: one adapter, no person at the keyboard
  Fleet,       // --fleet: many adapters, one unattended child per adapter (cli/fleet.h)
};

inline constexpr std::size_t kCliTextSize = 127;   // at most 126 characters, as the credentials dialog keeps
inline constexpr unsigned kDefaultTimeoutSeconds = 120;
inline constexpr unsigned kDefaultJobs = 16;
inline constexpr char kPasswordVariable[] = "ZEM_PASSWORD";

// What the command line asked for. Texts point into argv (they live as long as
// the process) or are copies held here; nullptr where the option was not given.
struct CliOptions {
  CliMode mode;
  // ---- one adapter (and, but for device, every adapter of a fleet) ----------
  const char* device;         // --device A.B.C.D, as typed: it goes through the address dialog's rules
  const char* local;          // --local A.B.C.D; nullptr: the address the dialog preselects
  char user[kCliTextSize];    // --user NAME; "admin" when not given
  bool userGiven;
  char password[kCliTextSize];  // from --password-file FILE ("-": standard input) or ZEM_PASSWORD
  bool passwordGiven;           // false: none was given (an adapter that asks then fails the run)
  const char* passwordFile;     // --password-file as given; the password itself is read at parsing
  const char* product;        // --product NAME: the Product Name the adapter must report
  bool anyProduct;            // --any-product: any Product Name will do
  bool yes;                   // --yes: the warning notice is accepted
  bool force;                 // --force: upgrade even when the adapter already runs the image's version
  const char* expectVersion;  // --expect-version TEXT; nullptr: the image's version
  unsigned timeoutSeconds;    // --timeout SECONDS (1 to 86400), default 120: each HTTP exchange, the read request
  bool timeoutGiven;
  bool json;                  // --json: JSON Lines on standard output (the unattended-json contract)
  // ---- any mode ------------------------------------------------------------------
  const char* logFile;        // --log FILE: every trace point with a millisecond time stamp
  // ---- a fleet ---------------------------------------------------------------------
  const char* fleetFile;      // --fleet FILE (read by RunFleet, not here)
  unsigned jobs;              // --jobs N (1 to 10000), default 16; the per-address cap is the fleet's rule
  const char* reportDir;      // --report DIR
};

// Parses argv into *options. 0: ready to run options->mode. kExitUsage: the
// command line cannot be run, and *error holds the one line that says why and
// points to --help (without the line break). Reads the password file (or
// standard input, never a terminal) and ZEM_PASSWORD; sends nothing.
// The fleet's own rules (the file, product= per line, ...) are RunFleet's;
// --yes is required here for --fleet as for --device, --product/--any-product
// only for --device.
int ParseCommandLine(int argc, char** argv, CliOptions* options, char* error, std::size_t errorSize);

// The --help text and the --version text (the latter reads the embedded image).
void PrintHelp();
void PrintVersion();
