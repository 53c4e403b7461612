/*
 * Builds the line for an empty conversation in the shape the dataset already uses. The three
 * functions share no state: the messages key and the timestamp, both worked out beforehand, are
 * plain arguments of new_conversation_line.
 */
#include "model/new_conversation.h"

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "model/conversation_model_layout.h"

namespace kestrune {

std::string messages_key_of_first_line(const std::optional<std::string>& first_line)
{
    if (!first_line) {
        return "messages";
    }
    const std::optional<json::Value> parsed = json::try_parse(*first_line);
    // A first line that is an array or a bare value is treated like one that does not parse, so
    // get_messages_key is handed objects only.
    if (!parsed || !parsed->is_object()) {
        return "messages";
    }
    return get_messages_key(*parsed);
}

std::string insertion_timestamp(const QDateTime& when)
{
    // The text carries no zone offset, so a time given in UTC has to be shifted before it is
    // formatted.
    const QDateTime local = when.toLocalTime();
    std::string text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
    // Qt keeps milliseconds only: the microseconds are the milliseconds times 1000.
    const int millis = local.time().msec();
    if (millis != 0) {
        // Padding to six digits keeps the fraction's value: 7 ms becomes 7000 and is written
        // .007000, where .7000 would read as 700 ms.
        text += QStringLiteral(".%1").arg(millis * 1000, 6, 10, QLatin1Char('0')).toStdString();
    }
    return text;
}

std::string new_conversation_line(std::string_view messages_key, const RoleConfig& roles,
                                  const std::string& inserted_at)
{
    json::Array messages;
    // The order here is the order of the messages in the line; the role names come from the
    // configuration, not from these categories.
    for (const char* category : {"system", "user", "assistant"}) {
        messages.emplace_back(json::Object{{"role", json::Value(roles.primary_name(category))},
                                           {"content", json::Value(std::string())}});
    }
    const json::Value line(json::Object{
        {"metadata", json::Value(json::Object{{"source", json::Value(std::string("manual_entry"))},
                                              {"inserted_at", json::Value(inserted_at)}})},
        {std::string(messages_key), json::Value(std::move(messages))},
    });
    std::string text = json::to_inline(line);
    text.push_back('\n');
    return text;
}

}  // namespace kestrune
