// kestrune-cli: the data operations of Kestrune for shells and pipelines. Every
// command prints JSON on stdout; messages for people go to stderr.

#include "cli_commands.h"
#include "cli_common.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Written by hand and not derived from kCommands, so a new command or option has to be added here
// as well. The same text serves a request for help, a call without a command and an unknown
// command.
constexpr char kUsage[] =
    "usage: kestrune-cli COMMAND ...\n"
    "\n"
    "commands:\n"
    "  show FILE LINE [--roles JSON] [--turn-values A,B]\n"
    "        the conversation of non-blank line LINE (0-based) as Kestrune reads it\n"
    "  validate FILE LINE [--roles JSON] [--token-limit N] [--encoding E]\n"
    "        the results of the validators on that line (exit 1 when one fails)\n"
    "  scan FILE [--msg1json] [--no-metadata] [--disable VALIDATOR_ID]... [--enable VALIDATOR_ID]...\n"
    "       [--offsets] [--roles JSON] [--token-limit N] [--encoding E] [--hashes-out PATH]\n"
    "        the application's scan of the whole file: line count, metadata paths,\n"
    "        columns and failing lines per validator (exit 1 when a line fails);\n"
    "        token_limit (\"Too long\") is off unless enabled; --hashes-out also writes\n"
    "        every line's conversation hash to PATH as `hashes` does (same pass)\n"
    "  summary FILE [--roles JSON] [--turn-values A,B] [--msg1json] [LINE ...]\n"
    "        the table's row summary of the given lines (all lines by default)\n"
    "  search FILE TERM\n"
    "        the lines whose message texts contain TERM (any case, surrounding spaces\n"
    "        dropped), as a JSON array: what the window's search finds\n"
    "  export FILE OUT [LINE ...] [--lines-from PATH]\n"
    "        writes the given lines (all by default) to a new file OUT, compressed as\n"
    "        its name says (.zst, .gz); --lines-from reads the line numbers from PATH\n"
    "        (numbers separated by white space, \"-\" for stdin)\n"
    "  edit FILE LINE [--roles JSON] [--turn-values A,B] OP... [--write]\n"
    "        applies the chat view's edits to line LINE in the order given and prints\n"
    "        the resulting line (exit 1 when an edit is refused); --write saves it into\n"
    "        FILE instead, as the window's Save does. OP is one of:\n"
    "          --delete-turn N, --delete-message N (system messages only),\n"
    "          --add-turn POS, --add-system POS, --set-text N TEXT,\n"
    "          --set-message N JSON, --set-metadata JSON, --set-line TEXT\n"
    "  tokens FILE [LINE] [--encoding o200k_base|cl100k_base]\n"
    "        the token count of every line (one JSON object a line), or of one line\n"
    "        with its count per message; o200k_base by default\n"
    "  stats FILE [--encoding o200k_base|cl100k_base]\n"
    "        the dataset's statistics as JSON: totals, conversations by turns and by\n"
    "        messages, token distributions, speakers, failing lines per validator and\n"
    "        the spread of each metadata column\n"
    "  hashes FILE [--out PATH] [--json]\n"
    "        every non-blank line's conversation hash, the 64-bit hash the duplicate\n"
    "        check compares lines by (0 for a line without messages or that does not\n"
    "        parse). Binary by default, to stdout or PATH: 8 bytes a line, unsigned,\n"
    "        least significant byte first, in line order, no header (size = 8 x lines);\n"
    "        --json prints one JSON array of the numbers instead\n"
    "  roles FILE\n"
    "        the role names the file's first line implies, as a --roles object (the\n"
    "        names a scan of the file judges the chat format by)\n"
    "  compare FILE_A LINE_A FILE_B LINE_B [--keys]\n"
    "        whether the two lines hold the same conversation, as the duplicate check\n"
    "        decides it (equal hashes alone never do): {\"same\": BOOL}, exit 1 when not;\n"
    "        --keys adds both conversation keys (the bytes compared) in hex\n"
    "  compare --pairs PATH\n"
    "        the same for many pairs, one a line of PATH (\"-\" for stdin) as\n"
    "        [\"FILE_A\", LINE_A, \"FILE_B\", LINE_B]: a JSON array of booleans in order\n"
    "\n"
    "--roles takes the role names per category, e.g. '{\"user\": \"user, human\"}';\n"
    "--turn-values the weights of a turn without user and of one without answer;\n"
    "--token-limit the most tokens a conversation may have (32768 by default), counted\n"
    "with --encoding (o200k_base or cl100k_base, o200k_base by default).\n";

// One row of the dispatch table. `run` takes argc, argv and the index of the first argument that
// belongs to the command, and its return value becomes the exit status of the process.
struct Command {
    const char* name;
    int (*run)(int, char**, int);
};

// main walks this table from the top and takes the first exact match, so names must be unique
// while their order has no effect on the result.
const Command kCommands[] = {
    {"show", kestrune::cli::run_show},
    {"validate", kestrune::cli::run_validate},
    {"scan", kestrune::cli::run_scan},
    {"summary", kestrune::cli::run_summary},
    {"search", kestrune::cli::run_search},
    {"export", kestrune::cli::run_export},
    {"edit", kestrune::cli::run_edit},
    {"tokens", kestrune::cli::run_tokens},
    {"stats", kestrune::cli::run_stats},
    {"hashes", kestrune::cli::run_hashes},
    {"roles", kestrune::cli::run_roles},
    {"compare", kestrune::cli::run_compare},
};

}  // namespace

// Picks the command named by argv[1], runs it and turns its errors into a message on stderr and an
// exit status. Commands report wrong usage by throwing, so this is the one place where those
// messages are printed.
int main(int argc, char** argv)
{
    // Lives until main returns, so a command can rely on the application object for its whole run.
    // Qt takes argc by reference and may remove arguments of its own, which is why argc is tested
    // only afterwards.
    QCoreApplication app(argc, argv);
    // The count is tested first, so argv[1] is compared only when it exists. Help is recognised
    // only in this position: in `show --help` the word goes to the command.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        // Help that was asked for is a result and goes to stdout with success; a missing command
        // is an error, so the same text goes to stderr and a pipeline gets no stray output.
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? kestrune::cli::EXIT_USAGE : kestrune::cli::EXIT_OK;
    }
    for (const Command& command : kCommands) {
        // The comparison is exact and case-sensitive: `Stats` or `stat` falls through to the
        // unknown command message.
        if (std::strcmp(argv[1], command.name) == 0) {
            // Set before the command starts, because its stdout is meant to be parsed and must not
            // be mixed with messages.
            kestrune::cli::route_diagnostics_to_stderr();
            try {
                // Index 2 skips the program and the command name: in `kestrune-cli tokens a.jsonl
                // 5` the command's first argument is argv[2], a.jsonl. A status such as
                // EXIT_FAILURES from run_validate passes through unchanged.
                return command.run(argc, argv, 2);
            } catch (const kestrune::cli::UsageError& e) {
                // The throwing code leaves out the command's name, so it is put in front here.
                std::fprintf(stderr, "kestrune-cli %s: %s\n", command.name, e.message.c_str());
                // The status travels in the exception, which lets a throw site choose another exit
                // code without a change here.
                return e.status;
            } catch (const std::bad_alloc&) {
                // Uses only a literal and the table's name, so no string has to be built when
                // memory has run out.
                std::fprintf(stderr, "kestrune-cli %s: out of memory\n", command.name);
                return kestrune::cli::EXIT_USAGE;
            }
        }
    }
    // Reached only when no row matched, since a matching row returns from inside the loop.
    std::fprintf(stderr, "kestrune-cli: unknown command \"%s\"\n\n%s", argv[1], kUsage);
    return kestrune::cli::EXIT_USAGE;
}
