#include "cli_commands.h"
#include "cli_common.h"

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "model/conversation_model.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace kestrune::cli {

namespace {

// The message's fields after its role and content.
json::Value message_details(const MessageObject& m)
{
    json::Object o;
    o.set("name", optional_value(m.name));
    o.set("message_type", std::string(message_object_type_value(m.message_type)));
    o.set("thought_content", m.thought_content.value_or(json::Value()));
    o.set("tool_calls", m.tool_calls.value_or(json::Value()));
    o.set("tool_results", m.tool_results.value_or(json::Value()));
    o.set("content_key", m.content_key);
    o.set("is_json", m.is_json);
    o.set("parsed_content", m.parsed_content.value_or(json::Value()));
    o.set("source_start", optional_value(m.source_start));
    o.set("source_end", optional_value(m.source_end));
    o.set("raw_error_offset", m.raw_error_offset);
    o.set("is_double_encoded", m.is_double_encoded);
    return json::Value(std::move(o));
}

// The members of an object written inline, without its braces: "a": 1, "b": 2.
void write_members(const json::Value& object)
{
    const std::string text = json::to_inline(object);
    write_json_text(std::string_view(text).substr(1, text.size() - 2));
}

// The content goes out as it is escaped, never copied whole: it can be hundreds of
// megabytes.
void write_message(const MessageObject& m)
{
    write_json_text("{\"role\": ");
    write_json_string(m.role);
    write_json_text(", \"content\": ");
    write_json_string(m.content);
    write_json_text(", ");
    write_members(message_details(m));
    write_json_text("}");
}

json::Value groups_to_json(const Conversation& conversation)
{
    json::Value groups = json::Value::array();
    for (const MessageObjectGroup& group : group_conversation_turns(conversation.messages, conversation.role_config)) {
        json::Value positions = json::Value::array();
        for (std::size_t index : group.indices) {
            positions.as_array().emplace_back(index);
        }
        json::Object g;
        g.set("role", group.role);
        g.set("messages", std::move(positions));
        groups.as_array().emplace_back(std::move(g));
    }
    return groups;
}

}  // namespace

int run_show(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const std::optional<std::string> roles_option = args.take_option("--roles");
    const auto [initial_incomplete, final_unfinished] = parse_turn_values_option(args.take_option("--turn-values"));
    const std::vector<std::string> rest = args.positional();
    if (rest.size() != 2) {
        throw UsageError{"usage: kestrune-cli show FILE LINE [--roles JSON] [--turn-values A,B]"};
    }
    const std::int64_t line_index = parse_line_number(rest[1], "LINE");
    LineText line = read_line_text(rest[0], line_index);
    if (line.had_invalid_utf8) {
        std::fprintf(stderr, "kestrune-cli: line %lld is not valid UTF-8; invalid bytes read as U+FFFD\n",
                     static_cast<long long>(line_index));
    }

    const RoleConfig roles = parse_roles_option(roles_option, line.default_roles);
    // As Conversation::from_json, but the line's text moves into the record instead of
    // being copied.
    std::optional<json::Value> parsed = json::try_parse(line.text);
    json::Object out;
    out.set("line_index", line_index);
    if (!parsed) {
        out.set("conversation", json::Value());
        print_json(json::Value(std::move(out)));
        return EXIT_OK;
    }
    std::optional<Conversation> conversation(std::in_place, std::move(*parsed), line_index, std::move(line.text),
                                             roles, initial_incomplete, final_unfinished);
    parsed.reset();
    // Only the content offsets needed the raw text.
    conversation->raw_line.reset();

    // Written piece by piece in the order of the members: a long line's texts are never
    // held twice. Everything before "rebuilt" is written before to_dict changes the
    // parsed line it shares containers with.
    out.set("turn_count", conversation->turn_count);
    out.set("system_count", conversation->system_count);
    const std::string head = json::to_inline(json::Value(std::move(out)));
    write_json_text(std::string_view(head).substr(0, head.size() - 1));
    write_json_text(", \"messages\": [");
    for (std::size_t i = 0; i < conversation->messages.size(); ++i) {
        write_json_text(i > 0 ? ", " : "");
        write_message(conversation->messages[i]);
    }
    write_json_text("], ");
    json::Object tail;
    tail.set("groups", groups_to_json(*conversation));
    tail.set("metadata", conversation->metadata);
    tail.set("root_metadata", json::Value(conversation->root_metadata));
    write_members(json::Value(std::move(tail)));
    write_json_text(", \"rebuilt\": ");
    write_json_string_of(conversation->to_dict());
    write_json_text("}");
    end_json_output();
    return EXIT_OK;
}

}  // namespace kestrune::cli
