#include "cli_commands.h"
#include "cli_common.h"

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "model/conversation_model.h"

#include <cstdio>

namespace kestrune::cli {

namespace {

json::Value message_to_json(const MessageObject& m)
{
    json::Object o;
    o.set("role", m.role);
    o.set("content", m.content);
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
    // Deep copies: rebuilding the line below writes into the shared maps.
    return json::Value(std::move(o)).deep_copy();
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
    const LineText line = read_line_text(rest[0], line_index);
    if (line.had_invalid_utf8) {
        std::fprintf(stderr, "kestrune-cli: line %lld is not valid UTF-8; invalid bytes read as U+FFFD\n",
                     static_cast<long long>(line_index));
    }

    const RoleConfig roles = parse_roles_option(roles_option, dataset_default_role_config_from_text(line.first_line));
    std::optional<Conversation> conversation =
        Conversation::from_json(line.text, line_index, roles, initial_incomplete, final_unfinished);
    json::Object out;
    out.set("line_index", line_index);
    if (!conversation) {
        out.set("conversation", json::Value());
        print_json(json::Value(std::move(out)));
        return EXIT_OK;
    }
    out.set("turn_count", conversation->turn_count);
    out.set("system_count", conversation->system_count);
    json::Value messages = json::Value::array();
    for (const MessageObject& m : conversation->messages) {
        messages.as_array().push_back(message_to_json(m));
    }
    out.set("messages", std::move(messages));
    out.set("groups", groups_to_json(*conversation));
    out.set("metadata", conversation->metadata.deep_copy());
    out.set("root_metadata", json::Value(conversation->root_metadata).deep_copy());
    out.set("rebuilt", json::to_inline(conversation->to_dict()));
    print_json(json::Value(std::move(out)));
    return EXIT_OK;
}

}  // namespace kestrune::cli
