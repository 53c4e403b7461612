/*
 * Wraps an already parsed line in a JsonView, gathers its messages and has the shared rules judge
 * them.
 */
#include "validation/chat_format.h"

#include "validation/chat_format_check.h"
#include "validation/json_view.h"

namespace kestrune {

CheckResult check_chat_format(const json::Value& line, const RoleConfig& roles)
{
    chat_check::MessageList<JsonView> list;
    chat_check::read_message_list(JsonView(line), list);
    return chat_check::check_line(list, roles);
}

}  // namespace kestrune
