/*
 * Turns a dataset line into the texts used by the tabs, and any text into a script literal. The
 * three line forms share one path: parse, reshape the parsed value in place, write it out. They
 * differ in the reshaping, in the writer and in what they give back when parsing fails.
 */
#include "viewer/json_text_forms.h"

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model_message.h"
#include "model/json_utils.h"
#include "model/line_write_back.h"

#include <cstdio>

namespace kestrune {

std::string prettify_line(std::string_view line)
{
    std::optional<json::Value> parsed = json::try_parse(line);
    if (!parsed) {
        return std::string(line);
    }
    deep_json_parse(*parsed);
    return json::to_pretty(*parsed);
}

std::string compactify_line(std::string_view text)
{
    std::optional<json::Value> parsed = json::try_parse(text);
    if (!parsed) {
        return join_trimmed_lines(text);
    }
    deep_json_stringify(*parsed);
    return json::to_compact(*parsed);
}

std::string json_tab_document(std::string_view line)
{
    // The stripped text serves only for the emptiness test; otherwise the line is parsed as it
    // came.
    std::optional<json::Value> parsed = json::try_parse(utf8::strip_unicode(line).empty() ? std::string_view("{}") : line);
    if (!parsed) {
        return "{}";
    }
    deep_json_parse(*parsed);
    return json::to_inline(*parsed);
}

std::string js_string_literal(std::string_view text)
{
    std::string out = "\"";
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the range tests
        // below without this cast.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up are copied as they are, which keeps multi-byte UTF-8 sequences whole.
        const bool plain = (c >= 0x80) || ((c >= 0x20) && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&'
                                           && c != '\'' && c != '`' && c != '$');
        // U+2028 and U+2029 (E2 80 A8/A9) end a line in older script grammars.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
            && (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        if (plain) {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        }
    }
    out += "\"";
    return out;
}

}  // namespace kestrune
