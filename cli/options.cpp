// The native program's options: getopt_long over a table of long options,
// whole names only, each option at most once, then the rules between them.
#include "cli/options.h"

#include <getopt.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/text.h"
#include "ui/ui.h"
#include "upgrade/upgrade.h"

#ifndef ZEM_TOOL_VERSION
#error "the build defines ZEM_TOOL_VERSION (project version)"
#endif

namespace {

// Ids start at 256, above every char, so getopt_long's own answers '?' and ':' can never equal an
// id. id - kOptHelp indexes given[], and kOptAfterLast is one past the last id.
enum OptionId : int {
  kOptHelp = 256,
  kOptVersion,
  kOptDevice,
  kOptFleet,
  kOptYes,
  kOptLocal,
  kOptUser,
  kOptPasswordFile,
  kOptProduct,
  kOptAnyProduct,
  kOptForce,
  kOptExpectVersion,
  kOptTimeout,
  kOptJson,
  kOptLog,
  kOptJobs,
  kOptReport,
  kOptAfterLast,
};

// Rows follow the order of OptionId. The all-null row ends the table for getopt_long.
const option kOptions[] = {
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"device", required_argument, nullptr, kOptDevice},
    {"fleet", required_argument, nullptr, kOptFleet},
    {"yes", no_argument, nullptr, kOptYes},
    {"local", required_argument, nullptr, kOptLocal},
    {"user", required_argument, nullptr, kOptUser},
    {"password-file", required_argument, nullptr, kOptPasswordFile},
    {"product", required_argument, nullptr, kOptProduct},
    {"any-product", no_argument, nullptr, kOptAnyProduct},
    {"force", no_argument, nullptr, kOptForce},
    {"expect-version", required_argument, nullptr, kOptExpectVersion},
    {"timeout", required_argument, nullptr, kOptTimeout},
    {"json", no_argument, nullptr, kOptJson},
    {"log", required_argument, nullptr, kOptLog},
    {"jobs", required_argument, nullptr, kOptJobs},
    {"report", required_argument, nullptr, kOptReport},
    {nullptr, 0, nullptr, 0},
};
// The count excludes the terminating row. The static_assert makes an id without a row, or a row
// without an id, a compile error; it does not check their order.
constexpr int kOptionCount = static_cast<int>(sizeof kOptions / sizeof kOptions[0]) - 1;
static_assert(kOptionCount == kOptAfterLast - kOptHelp, "one table row per option id");

// The bounds for --timeout (a day in seconds) and for --jobs, both inclusive.
constexpr unsigned kLongestTimeout = 86400;
constexpr unsigned kMostJobs = 10000;

// The whole table name must match exactly, so "pass" finds nothing. name need not end at length,
// because it may point into "name=value".
const option* Find(const char* name, std::size_t length) {
  for (int i = 0; i < kOptionCount; ++i) {
    if (std::strlen(kOptions[i].name) == length && std::strncmp(kOptions[i].name, name, length) == 0) {
      return &kOptions[i];
    }
  }
  return nullptr;
}

// Maps an id back to its name for messages, giving "?" for a value with no row.
const char* NameOf(int id) {
  for (int i = 0; i < kOptionCount; ++i) {
    if (kOptions[i].val == id) return kOptions[i].name;
  }
  return "?";
}

// The caller's error buffer and its size, so that each refusal writes the same place.
struct Fault {
  char* text;
  std::size_t size;
};

// One line: what is wrong, then the pointer to --help. Always returns kExitUsage.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
int Refuse(const Fault& fault, const char* format, ...) {
  // The detail is cut to 511 characters, then the whole line to fault.size.
  char what[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  std::snprintf(fault.text, fault.size, "zemupgrade: %s (see zemupgrade --help)", what);
  return kExitUsage;
}

// getopt_long would take "--pass" for --password-file, or "--password SECRET"
// for a password file named SECRET. Every long option must be written whole.
int CheckWholeNames(int argc, char** argv, const Fault& fault) {
  // Checks argv before getopt_long sees it, and stops at a "--". Words without a leading '-' are
  // skipped.
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (std::strcmp(word, "--") == 0) return 0;
    if (word[0] != '-') continue;
    // Every single-dash word is refused, "-h" and a lone "-" included. A "-" given as a value is
    // skipped by the ++i below before it is reached here.
    if (word[1] != '-') return Refuse(fault, "unknown option %s: every option is a long one, such as --device", word);
    const char* name = word + 2;
    const char* equals = std::strchr(name, '=');
    std::size_t length = equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
    const option* known = Find(name, length);
    if (known == nullptr) {
      // Any unknown name starting with "password", such as --password or --password=x, gets the
      // hint about the file and the variable.
      if (length >= 8 && std::strncmp(name, "password", 8) == 0) {
        return Refuse(fault, "unknown option --%.*s: a password is never taken from the command line; "
                      "use --password-file FILE or %s", static_cast<int>(length), name, kPasswordVariable);
      }
      return Refuse(fault, "unknown option --%.*s", static_cast<int>(length), name);
    }
    // Refuses a value on a flag, as in --yes=1.
    if (known->has_arg == no_argument && equals != nullptr) return Refuse(fault, "--%s takes no value", known->name);
    if (known->has_arg == required_argument && equals == nullptr) {
      // The value is the next word, unless that is itself one of the options.
      if (i + 1 >= argc) return Refuse(fault, "--%s needs a value", known->name);
      const char* next = argv[i + 1];
      // The next word is refused as a value only if it names a known long option, so "--device
      // --yes" is refused. "--user --other" takes "--other" as the user, and a bare "--" is taken
      // as a value.
      if (next[0] == '-' && next[1] == '-' && next[2] != '\0') {
        const char* nextEquals = std::strchr(next + 2, '=');
        std::size_t nextLength = nextEquals != nullptr ? static_cast<std::size_t>(nextEquals - next - 2)
                                                       : std::strlen(next + 2);
        if (Find(next + 2, nextLength) != nullptr) return Refuse(fault, "--%s needs a value", known->name);
      }
      // Steps past the value so it is not judged as an option.
      ++i;
    }
  }
  return 0;
}

bool Number(const char* text, unsigned low, unsigned high, unsigned* value) {
  // The first character must be a digit, which refuses leading spaces and signs; strtoul would
  // accept "-1" as a huge number. errno catches overflow, *end refuses trailing text such as
  // "10s", and "0" fails the lower bound of 1.
  if (text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long n = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || n < low || n > high) return false;
  *value = static_cast<unsigned>(n);
  return true;
}

// The first line of the file (or of standard input), without its line break.
int ReadPassword(const char* path, CliOptions* options, const Fault& fault) {
  // "-" selects standard input, which is refused when it is a terminal.
  bool standardInput = std::strcmp(path, "-") == 0;
  if (standardInput && isatty(STDIN_FILENO)) {
    return Refuse(fault, "--password-file - reads standard input, which is a terminal here; "
                  "nothing is read from the terminal: give a file, a pipe, or %s", kPasswordVariable);
  }
  FILE* file = standardInput ? stdin : std::fopen(path, "r");
  if (file == nullptr) return Refuse(fault, "cannot read the password file %s: %s", path, std::strerror(errno));
  // Two spare bytes hold a line ending and the NUL. For example, 126 characters then "\r\n" is 128
  // bytes, the most fgets reads here; both ends are stripped and the password is accepted. A
  // 127-character password is refused.
  char line[kCliTextSize + 2];
  bool got = std::fgets(line, sizeof line, file) != nullptr;
  bool failed = std::ferror(file) != 0;
  // Standard input is left open.
  if (!standardInput) std::fclose(file);
  if (failed) return Refuse(fault, "cannot read the password file %s", path);
  std::size_t length = got ? std::strlen(line) : 0;
  bool ended = length > 0 && line[length - 1] == '\n';
  if (ended) line[--length] = '\0';
  // One '\r' before the line break is dropped as well, so files with CRLF line endings work.
  if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
  if (length >= kCliTextSize || (!ended && length + 1 >= sizeof line)) {
    return Refuse(fault, "the password in %s is longer than %zu characters", path, kCliTextSize - 1);
  }
  // An empty file or an empty first line is refused.
  if (length == 0) return Refuse(fault, "the password file %s holds no password on its first line", path);
  CopyText(options->password, line);
  options->passwordGiven = true;
  return 0;
}

// The rules between the options, once each has been read.
int CheckCombination(const CliOptions& options, const bool* given, const Fault& fault) {
  // Modes: at most one.
  const int modes[] = {kOptHelp, kOptVersion, kOptDevice, kOptFleet};
  // first keeps the first mode in table order, not argv order, so the message names the modes as
  // help, version, device, fleet.
  int first = 0;
  for (int mode : modes) {
    if (!given[mode - kOptHelp]) continue;
    if (first != 0) return Refuse(fault, "--%s and --%s are two modes: give one", NameOf(first), NameOf(mode));
    first = mode;
  }
  // Only one mode can be set by now. Help and Version accept no other option at all.
  if (options.mode == CliMode::Help || options.mode == CliMode::Version) {
    for (int id = kOptHelp; id < kOptAfterLast; ++id) {
      if (given[id - kOptHelp] && id != first) return Refuse(fault, "--%s takes no other option", NameOf(first));
    }
    return 0;
  }
  bool unattended = options.mode == CliMode::Unattended || options.mode == CliMode::Fleet;
  const int unattendedOnly[] = {kOptYes,  kOptLocal,         kOptUser,    kOptPasswordFile, kOptProduct,
                                kOptAnyProduct, kOptForce, kOptExpectVersion, kOptTimeout, kOptJson};
  for (int id : unattendedOnly) {
    if (given[id - kOptHelp] && !unattended) return Refuse(fault, "--%s needs --device or --fleet", NameOf(id));
  }
  // --jobs and --report are refused unless the mode is fleet.
  for (int id : {kOptJobs, kOptReport}) {
    if (given[id - kOptHelp] && options.mode != CliMode::Fleet) return Refuse(fault, "--%s needs --fleet", NameOf(id));
  }
  // The wizard, with at most --log, passes here.
  if (!unattended) return 0;
  if (!options.yes) {
    // The notice's warning, which a person would have read, by its first line.
    const char* warning = NoticeWarningText();
    // The refusal quotes the warning only up to its first CR or LF.
    std::size_t firstLine = std::strcspn(warning, "\r\n");
    return Refuse(fault, "the notice \"%.*s ...\" must be accepted with --yes", static_cast<int>(firstLine),
                  warning);
  }
  if (options.product != nullptr && options.anyProduct) {
    return Refuse(fault, "--product and --any-product exclude each other");
  }
  // Only --device must name a product or waive the check. A fleet is not held to it here.
  if (options.mode == CliMode::Unattended && options.product == nullptr && !options.anyProduct) {
    return Refuse(fault, "name the adapter's model with --product NAME, or waive the check with --any-product");
  }
  return 0;
}

}  // namespace

int ParseCommandLine(int argc, char** argv, CliOptions* options, char* error, std::size_t errorSize) {
  const Fault fault{error, errorSize};
  // An empty message on success, when the buffer has room for one.
  if (errorSize > 0) error[0] = '\0';
  *options = CliOptions{};
  options->mode = CliMode::Wizard;
  CopyText(options->user, "admin");
  options->timeoutSeconds = kDefaultTimeoutSeconds;
  options->jobs = kDefaultJobs;

  // Runs before getopt_long, so abbreviated or unknown names are refused before any value is used.
  if (int refused = CheckWholeNames(argc, argv, fault)) return refused;

  bool given[kOptionCount] = {};
  opterr = 0;   // the messages are ours
  // Starts the scan at argv[1].
  optind = 1;
  // '+': stop at the first word that is no option, and leave argv in its order;
  // ':': a missing value answers ':'.
  for (;;) {
    int id = getopt_long(argc, argv, "+:", kOptions, nullptr);
    if (id == -1) break;
    // For a long option, optopt holds its id, so the message can name it.
    if (id == ':') return Refuse(fault, "--%s needs a value", NameOf(optopt));
    // Any other answer, including '?' for an unknown option, falls outside the id range.
    if (id < kOptHelp || id >= kOptAfterLast) {
      return Refuse(fault, "unknown option %s", argv[optind - 1] != nullptr ? argv[optind - 1] : "?");
    }
    // A second use is refused even when the value is the same.
    if (given[id - kOptHelp]) return Refuse(fault, "--%s is given twice", NameOf(id));
    given[id - kOptHelp] = true;
    const char* value = optarg;
    switch (id) {
      case kOptHelp: options->mode = CliMode::Help; break;
      case kOptVersion: options->mode = CliMode::Version; break;
      case kOptDevice: options->mode = CliMode::Unattended; options->device = value; break;
      case kOptFleet: options->mode = CliMode::Fleet; options->fleetFile = value; break;
      case kOptYes: options->yes = true; break;
      case kOptLocal: options->local = value; break;
      case kOptUser:
        // The length is checked before CopyText so that 126 characters and the NUL fit the field.
        if (std::strlen(value) >= kCliTextSize) {
          return Refuse(fault, "--user takes at most %zu characters", kCliTextSize - 1);
        }
        CopyText(options->user, value);
        options->userGiven = true;
        break;
      case kOptPasswordFile: options->passwordFile = value; break;
      case kOptProduct:
        if (value[0] == '\0') return Refuse(fault, "--product needs a name");
        options->product = value;
        break;
      case kOptAnyProduct: options->anyProduct = true; break;
      case kOptForce: options->force = true; break;
      case kOptExpectVersion:
        if (value[0] == '\0' || std::strlen(value) >= kCliTextSize) {
          return Refuse(fault, "--expect-version takes 1 to %zu characters", kCliTextSize - 1);
        }
        options->expectVersion = value;
        break;
      case kOptTimeout:
        if (!Number(value, 1, kLongestTimeout, &options->timeoutSeconds)) {
          return Refuse(fault, "--timeout takes whole seconds from 1 to %u, not \"%s\"", kLongestTimeout, value);
        }
        options->timeoutGiven = true;
        break;
      case kOptJson: options->json = true; break;
      case kOptLog:
        if (value[0] == '\0') return Refuse(fault, "--log needs a file name");
        options->logFile = value;
        break;
      case kOptJobs:
        if (!Number(value, 1, kMostJobs, &options->jobs)) {
          return Refuse(fault, "--jobs takes a number from 1 to %u, not \"%s\"", kMostJobs, value);
        }
        break;
      case kOptReport:
        if (value[0] == '\0') return Refuse(fault, "--report needs a directory");
        options->reportDir = value;
        break;
      default: break;
    }
  }
  // With '+', the scan stops at the first word that is not an option. The first word left over is
  // refused unless it is "--". When a "--" has another word after it, that word is judged in its
  // place.
  if (optind < argc) {
    // "--" ends the options; nothing may follow it either.
    const char* stray = argv[optind];
    if (std::strcmp(stray, "--") == 0 && optind + 1 < argc) stray = argv[optind + 1];
    if (std::strcmp(stray, "--") != 0) return Refuse(fault, "unexpected argument \"%s\"", stray);
  }
  // The rules between options are checked only after every option has been read.
  if (int refused = CheckCombination(*options, given, fault)) return refused;

  // The password last, once the command line is known to be runnable.
  if (options->mode == CliMode::Unattended || options->mode == CliMode::Fleet) {
    if (options->passwordFile != nullptr) {
      if (int refused = ReadPassword(options->passwordFile, options, fault)) return refused;
    } else if (const char* variable = std::getenv(kPasswordVariable)) {
      if (std::strlen(variable) >= kCliTextSize) {
        return Refuse(fault, "%s is longer than %zu characters", kPasswordVariable, kCliTextSize - 1);
      }
      if (variable[0] != '\0') {
        CopyText(options->password, variable);
        options->passwordGiven = true;
      }
    }
  }
  return 0;
}

void PrintHelp() {
  // Loaded first because the text names the image's product and version.
  LoadFirmwareImage();
  // At most 80 columns a line; every option on one line of its own.
  std::printf(
      "Usage: zemupgrade                     the wizard, in this terminal\n"
      "       zemupgrade --device A.B.C.D --yes (--product NAME | --any-product) ...\n"
      "       zemupgrade --fleet FILE --yes [--jobs N] [--report DIR] ...\n"
      "       zemupgrade --help | --version\n"
      "\n"
      "Upgrades ZEM telephone adapters on this PC's network to the firmware image\n"
      "this program carries: %s version %s.\n"
      "\n"
      "Modes (at most one; none starts the wizard):\n"
      "  --device A.B.C.D       upgrade the adapter at this address, unattended\n"
      "  --fleet FILE           upgrade every adapter that FILE lists, one a line\n"
      "  --help                 show this text\n"
      "  --version              show the version and the image this program carries\n"
      "Unattended options (with --device, and with --fleet for every adapter):\n"
      "  --yes                  accept the warning notice (required)\n"
      "  --local A.B.C.D        this PC's address to serve from (default: the first)\n"
      "  --user NAME            the adapter's administrator (default: admin)\n"
      "  --password-file FILE   the password on FILE's first line (-: standard input)\n"
      "  --product NAME         upgrade only if the adapter's Product Name is NAME\n"
      "  --any-product          upgrade whatever Product Name the adapter reports\n"
      "  --force                upgrade even if the adapter runs this version already\n"
      "  --expect-version TEXT  the version due after the restart (default the image's)\n"
      "  --timeout SECONDS      longest wait for an answer or the image request (%u)\n"
      "  --json                 JSON Lines on standard output, one object per event\n"
      "Fleet options:\n"
      "  --jobs N               at most N adapters at a time (default %u)\n"
      "  --report DIR           a log per adapter and fleet.json in DIR\n"
      "Any mode:\n"
      "  --log FILE             every trace point, time-stamped to the ms, into FILE\n"
      "\n"
      "The password comes from --password-file or the environment variable\n"
      "%s, never from the command line. A fleet FILE holds one adapter a\n"
      "line: A.B.C.D, then optionally local=A.B.C.D product=NAME user=NAME;\n"
      "# starts a comment. A fleet runs at most 100 adapters at a time per local\n"
      "address.\n"
      "\n"
      "Exit status: 0 upgraded or already current; 1 failed; 2 cancelled (SIGINT or\n"
      "SIGTERM, or Cancel in the wizard); %d the command line cannot be run, and\n"
      "nothing was sent. A fleet: 0 when every adapter ended upgraded or already\n"
      "current, else 1 (Ctrl-C once: no further adapters are started; twice: the\n"
      "running ones are cancelled).\n"
      "\n"
      "Examples:\n"
      "  sudo zemupgrade\n"
      "  sudo zemupgrade --device 10.1.0.123 --yes --product ZEM-4200 \\\n"
      "       --password-file admin.pw\n"
      "  echo \"$PW\" | sudo zemupgrade --device 10.1.0.123 --yes --any-product \\\n"
      "       --password-file - --json --log zem.log\n"
      "  sudo ZEM_PASSWORD=1234 zemupgrade --device 10.1.0.123 --local 10.1.0.7 \\\n"
      "       --yes --any-product --force\n"
      "  sudo zemupgrade --fleet office.txt --yes --any-product \\\n"
      "       --password-file admin.pw --jobs 8 --report out\n",
      FirmwareImage.ProductDisplayName, FirmwareVersion(), kDefaultTimeoutSeconds, kDefaultJobs,
      kPasswordVariable, kExitUsage);
}

void PrintVersion() {
  LoadFirmwareImage();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  char hex[2 * EVP_MAX_MD_SIZE + 1] = "";
  // SHA-256 of the embedded image. If the digest fails, hex stays empty and the sha256 line prints
  // blank.
  if (EVP_Digest(FirmwareImage.bytes, FirmwareImage.size, digest, &digestLength, EVP_sha256(), nullptr) == 1) {
    // Each byte becomes two hex digits. The NUL that snprintf writes after each pair is
    // overwritten by the next pair, except for the last.
    for (unsigned int i = 0; i < digestLength; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  }
  // The model tag is printed with a fixed length, so it need not end in a NUL.
  std::printf("zemupgrade %s\n"
              "firmware image: model %.*s (%s), version %s, %u bytes\n"
              "sha256: %s\n",
              ZEM_TOOL_VERSION, static_cast<int>(kModelTagLength), ModelTag(), FirmwareImage.ProductDisplayName,
              FirmwareVersion(), static_cast<unsigned>(FirmwareImage.size), hex);
}
