// kestrune-cli edit: the chat view's editing operations from a shell, through the same
// core functions as the window, and its Save through the same save path.

#include "cli_commands.h"
#include "cli_common.h"
#include "cli_files.h"

#include "writing/line_save.h"
#include "files/platform_utils.h"
#include "model/conversation_editing.h"
#include "validation/validators.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <tuple>

namespace kestrune::cli {

namespace {

constexpr char kEditUsage[] =
    "usage: kestrune-cli edit FILE LINE [--roles JSON] [--turn-values A,B] OP... [--write]\n"
    "  OP: --delete-turn N | --delete-message N | --add-turn POS | --add-system POS |\n"
    "      --set-text N TEXT | --set-message N JSON | --set-metadata JSON | --set-line TEXT";

using Operation = std::function<EditResult(const std::string& line, const EditContext& context)>;

// parse_command hands this over with at least one operation, kept in the order given on the
// command line. The roles and turn_values stay raw text here because run_edit reads them later;
// the roles need the dataset's own roles as their starting point.
struct EditCommand {
    std::string file;
    std::int64_t line_index = 0;
    std::optional<std::string> roles;
    std::optional<std::string> turn_values;
    bool write = false;
    std::vector<Operation> operations;
};

// The whole text has to be one number that fits 64 bits. "12" gives 12; "12x" stops at the x, so
// ptr is not end and it is refused, as are an empty text, a leading plus sign or space, and a
// value that overflows.
std::int64_t parse_integer(const std::string& text, const std::string& option)
{
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) {
        throw UsageError{option + " takes an integer, not \"" + text + "\""};
    }
    return value;
}

// Walks argv once from left to right. next() does not check the end, so call done() before it, or
// use value_of(), which does.
class ArgumentCursor {
public:
    ArgumentCursor(int argc, char** argv, int first) : _argc(argc), _argv(argv), _at(first) {}

    bool done() const { return _at >= _argc; }
    std::string next() { return _argv[_at++]; }
    // Takes the following argument whatever it looks like, so a text or number starting with a
    // dash can be a value: in "--set-text 0 --write" the new text is "--write" and the line is not
    // saved.
    std::string value_of(const std::string& option)
    {
        if (done()) {
            throw UsageError{option + " needs a value\n" + kEditUsage};
        }
        return next();
    }

private:
    int _argc;
    char** _argv;
    int _at;
};

// An operation taking one integer (an index or a position).
Operation indexed(EditResult (*apply)(std::string_view, std::int64_t, const EditContext&), std::int64_t n)
{
    // The function pointer and the number are captured by value, since the operation runs long
    // after parsing has returned.
    return [apply, n](const std::string& line, const EditContext& context) { return apply(line, n, context); };
}

// An operation taking an integer and a text.
Operation indexed_text(EditResult (*apply)(std::string_view, std::int64_t, std::string_view, const EditContext&),
                       std::int64_t n, std::string text)
{
    // The closure owns the text. The core function gets only a view of it, which holds for the
    // length of the call.
    return [apply, n, text = std::move(text)](const std::string& line, const EditContext& context) {
        return apply(line, n, text, context);
    };
}

// One pass over the arguments, because the order of the operations matters and each takes its own
// number of values. Options and positionals may be mixed: "data.jsonl 3 --delete-turn 1 --write"
// gives two positionals, one operation and write set. A repeated --roles or --turn-values keeps
// the last value, while a repeated operation is added again.
EditCommand parse_command(int argc, char** argv, int first)
{
    EditCommand command;
    std::vector<std::string> positional;
    ArgumentCursor args(argc, argv, first);
    while (!args.done()) {
        const std::string arg = args.next();
        if (arg == "--write") {
            command.write = true;
        } else if (arg == "--roles") {
            command.roles = args.value_of(arg);
        } else if (arg == "--turn-values") {
            command.turn_values = args.value_of(arg);
        } else if (arg == "--delete-turn") {
            command.operations.push_back(indexed(delete_turn, parse_integer(args.value_of(arg), arg)));
        } else if (arg == "--delete-message") {
            command.operations.push_back(indexed(delete_system_message, parse_integer(args.value_of(arg), arg)));
        } else if (arg == "--add-turn") {
            command.operations.push_back(indexed(add_turn, parse_integer(args.value_of(arg), arg)));
        } else if (arg == "--add-system") {
            command.operations.push_back(indexed(add_system_message, parse_integer(args.value_of(arg), arg)));
        } else if (arg == "--set-text" || arg == "--set-message") {
            // The index and the text are taken in two statements so that the index is read first;
            // as arguments of one call their order would be unspecified. "--set-text 2 hi" gives n
            // = 2 and the text "hi".
            const std::int64_t n = parse_integer(args.value_of(arg), arg);
            std::string text = args.value_of(arg);
            command.operations.push_back(
                indexed_text(arg == "--set-text" ? set_message_text : set_message_json, n, std::move(text)));
        } else if (arg == "--set-metadata") {
            // The capture is evaluated here, while parsing, so the cursor moves past the JSON now
            // and a missing value is reported before any file is opened.
            command.operations.push_back([document = args.value_of(arg)](const std::string& line,
                                                                          const EditContext& context) {
                return set_metadata(line, document, context);
            });
        } else if (arg == "--set-line") {
            command.operations.push_back([text = args.value_of(arg)](const std::string& line, const EditContext&) {
                return set_line(line, text);
            });
        } else if (arg.size() > 1 && arg.starts_with("--")) {
            throw UsageError{"unknown option " + arg + "\n" + kEditUsage};
        } else {
            positional.push_back(arg);
        }
    }
    // A command without an operation is refused too, even if FILE and LINE are there, so
    // run_edit's loop has at least one step.
    if (positional.size() != 2 || command.operations.empty()) {
        throw UsageError{kEditUsage};
    }
    command.file = positional[0];
    command.line_index = parse_line_number(positional[1], "LINE");
    return command;
}

// The file's index as the window would get it: from the disk cache when it matches
// the file, else from a scan with the system validators.
std::shared_ptr<FileCache> open_dataset(const std::string& path)
{
    // Checked before the cache is tried, so a file that cannot be read is reported even when a
    // cache for it exists.
    check_readable(path);
    // Each step may fail without an error: no bundle, no "file_cache" map in it, or a record that
    // gives no FileCache. In all these cases control falls through to the full scan below.
    if (const std::optional<CacheValue> bundle = load_file_cache(path)) {
        if (const CacheValue* record = bundle->find("file_cache"); record != nullptr && record->is_map()) {
            if (std::shared_ptr<FileCache> cache = FileCache::read_file_cache_into_memory(path, *record, {})) {
                return cache;
            }
        }
    }
    ScanRun scan = scan_file(path, false, get_system_validators());
    return file_cache_from_scan(path, scan);
}

}  // namespace

// Parses the command, gets the line and its roles, passes the line through the operations in turn,
// and then prints or saves the result. Bad input and failed reads or saves are thrown as
// UsageError; only a refused edit ends with EXIT_FAILURES.
int run_edit(int argc, char** argv, int first)
{
    const EditCommand command = parse_command(argc, argv, first);
    EditContext context;
    std::tie(context.initial_incomplete, context.final_unfinished) = parse_turn_values_option(command.turn_values);
    context.line_index = command.line_index;

    // The line is read with the roles the window reads it with: the dataset's, which
    // --roles changes.
    std::shared_ptr<FileCache> cache;
    std::string line;
    // Saving needs a FileCache for save_edited_line, so --write opens the dataset and takes the
    // line and the default roles from it. A preview reads just the one line and needs no index.
    if (command.write) {
        cache = open_dataset(command.file);
        // Line numbers count from 0 over the non-blank lines: with 5 lines, 4 is the last valid
        // number and 5 is refused here.
        if (command.line_index >= cache->line_count()) {
            throw UsageError{"line " + std::to_string(command.line_index) + " is out of range: " + command.file
                             + " has " + std::to_string(cache->line_count()) + " non-blank lines"};
        }
        std::optional<std::string> text = cache->read_raw_line(command.line_index);
        if (!text) {
            throw UsageError{"cannot read line " + std::to_string(command.line_index) + " of " + command.file};
        }
        line = std::move(*text);
        context.role_config = parse_roles_option(command.roles, cache->default_role_config());
    } else {
        LineText read = read_line_text(command.file, command.line_index);
        line = std::move(read.text);
        context.role_config = parse_roles_option(command.roles, read.default_roles);
    }

    // Each operation gets the line the one before it returned, so its index counts in the already
    // edited line. With "--delete-turn 0 --delete-turn 0" the second call works on the result of
    // the first, not on turn 0 of the file.
    for (const Operation& operation : command.operations) {
        EditResult result = operation(line, context);
        // A refusal stops the run before anything is printed to the output or saved, so the
        // operations take effect together or not at all.
        if (!result.ok()) {
            std::fprintf(stderr, "kestrune-cli edit: %s\n", result.refusal.c_str());
            return EXIT_FAILURES;
        }
        // The line is present once ok() has held. It replaces the input only after the operation
        // has returned, as the operation was reading the old text by reference.
        line = std::move(*result.line);
    }

    if (!command.write) {
        print_json_text(line);
        return EXIT_OK;
    }
    LineSaveOptions options;
    options.validators = get_system_validators();
    // The validators must judge the line by the same roles it was edited with, including those
    // changed by --roles, or the saved line's results would rest on other roles than the edit did.
    judge_chat_format_by(options.validators, context.role_config);
    const LineSaveResult saved = save_edited_line(*cache, command.line_index, line, options);
    if (!saved.saved) {
        throw UsageError{"cannot save " + command.file + ": " + saved.error};
    }
    return EXIT_OK;
}

}  // namespace kestrune::cli
