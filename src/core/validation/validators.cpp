/*
 * Implements the built-in checks of a line and the helpers that create them and find them in a
 * list. Each constructor passes its id, texts, priority and flags to BaseValidator, and validate()
 * turns a line into a CheckResult. The checks that need the parsed value pass a line without one,
 * which leaves a broken line to the syntax check alone. Role and token settings are published as
 * whole const objects behind shared pointers, so a check works on one snapshot while a setter
 * installs another.
 */
#include "validators.h"

#include "json/json_reader.h"
#include "model/conversation_model_sharegpt.h"
#include "tokens/encoding_files.h"
#include "tokens/line_tokens.h"
#include "validation/chat_format.h"

#include <cstdio>

namespace kestrune {

std::string RgbColor::name() const
{
    // Exactly a '#', six hex digits and the closing zero. The masks below hold each part to two
    // digits, so 256 is written as 00 and cannot lengthen the text.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", red & 0xff, green & 0xff, blue & 0xff);
    return buf;
}

// The parameters share the members' names. Code added to the body would see the parameters, whose
// contents have been moved away, unless it wrote this->.
BaseValidator::BaseValidator(std::string validator_id, std::string display_name, int priority,
                             RgbColor highlight_color,
                             std::vector<std::pair<std::string, std::string>> column_text,
                             std::set<int> disabled_views, bool enabled, bool needs_parsed_data,
                             bool show_enabled_toggle)
    : validator_id(std::move(validator_id)),
      display_name(std::move(display_name)),
      priority(priority),
      highlight_color(highlight_color),
      column_text(std::move(column_text)),
      disabled_views(std::move(disabled_views)),
      enabled(enabled),
      needs_parsed_data(needs_parsed_data),
      show_enabled_toggle(show_enabled_toggle)
{
}

const std::string* BaseValidator::column_text_for(std::string_view column) const noexcept
{
    // The first matching header wins. The pointer leads into column_text, and null tells a column
    // without a text from one whose text is empty.
    for (const auto& [header, text] : column_text) {
        if (header == column) {
            return &text;
        }
    }
    return nullptr;
}

JSONValidator::JSONValidator(bool enabled)
    : BaseValidator("json_validity", "JSON Syntax Errors", 2000, RgbColor{255, 200, 200},
                    {{"# Turns", "N/A"}, {"# System", "N/A"}, {"# Tokens", "N/A"}, {"Conversation Preview", "\u26a0 JSON invalid"}},
                    {VIEW_CHAT, VIEW_JSON}, enabled, false, false)
{
}

CheckResult JSONValidator::validate(const std::string& raw_line, json::Value* /*parsed_data*/) const
{
    // Parses the raw text afresh instead of using the second argument, which is why the
    // constructor declares that no parsed data is needed.
    return result_of(json::parse(raw_line));
}

CheckResult JSONValidator::result_of(const json::ParseResult& parsed)
{
    if (parsed.ok()) {
        return CheckResult::success();
    }
    if (parsed.error->kind != json::ParseError::Kind::Syntax) {
        // Not a syntax error as such: the text nests deeper than the reader follows.
        return CheckResult{false, parsed.error->message, "", -1};
    }
    // The position is cut from the message because it travels separately in the last field, where
    // the other results here put -1.
    return CheckResult{false, "JSON syntax error: " + strip_position_phrase(parsed.error->full_message()), "",
                       parsed.error->position};
}

JSONStringValidator::JSONStringValidator(bool enabled)
    : BaseValidator("json_string_validity", "JSON String Issues", 1000, RgbColor{255, 220, 150},
                    {{"Conversation Preview", "\u26a0 JSON string issue"}}, {}, enabled, true, true)
{
}

CheckResult JSONStringValidator::validate(const std::string& /*raw_line*/, json::Value* parsed_data) const
{
    if (!parsed_data) {
        return CheckResult::success();
    }
    return deep_json_parse(*parsed_data);
}

ChatFormatValidator::ChatFormatValidator(bool enabled)
    : BaseValidator("chat_format", "Chat format", 800, RgbColor{225, 205, 255},
                    {{"Conversation Preview", "\u26a0 Chat format"}}, {}, enabled, true, true)
{
}

CheckResult ChatFormatValidator::validate(const std::string& /*raw_line*/, json::Value* parsed_data) const
{
    // A line that does not parse is the syntax validator's to report.
    if (!parsed_data) {
        return CheckResult::success();
    }
    // Holding the pointer in a local keeps this configuration alive through the check, even if
    // set_role_config() replaces it meanwhile. Without one, the default is picked from the line's
    // own data.
    const std::shared_ptr<const RoleConfig> roles = role_config();
    return check_chat_format(*parsed_data, roles ? *roles : shared_default_role_config(*parsed_data));
}

void ChatFormatValidator::clear_role_config()
{
    // Null means no configuration was chosen, which sends validate() back to the default.
    _role_config.store(nullptr);
}

void ChatFormatValidator::set_role_config(const RoleConfig& role_config)
{
    // Stores a new copy instead of altering the current object, which a running check may still be
    // reading.
    _role_config.store(std::make_shared<const RoleConfig>(role_config));
}

std::shared_ptr<const RoleConfig> ChatFormatValidator::role_config() const
{
    return _role_config.load();
}

DuplicateValidator::DuplicateValidator(bool enabled)
    : BaseValidator("duplicate", "Duplicate", 600, RgbColor{200, 225, 250},
                    {{"Conversation Preview", "\u26a0 Duplicate"}}, {}, enabled, false, true)
{
}

CheckResult DuplicateValidator::validate(const std::string& /*raw_line*/, json::Value* /*parsed_data*/) const
{
    // Being a duplicate depends on other lines, which this call does not see, so it passes every
    // line. The failing result is built by failure().
    return CheckResult::success();
}

CheckResult DuplicateValidator::failure(std::int64_t first_line)
{
    return CheckResult{false, "Same conversation as line " + std::to_string(first_line + 1), "", -1};
}

// Starts with a default TokenLimit, not null, because token_limit() dereferences the pointer
// without a check.
TokenLimitValidator::TokenLimitValidator(bool enabled)
    : BaseValidator("token_limit", "Too long", 500, RgbColor{250, 215, 235},
                    {{"Conversation Preview", "\u26a0 Too long"}}, {}, enabled, true, true),
      _token_limit(std::make_shared<const TokenLimit>())
{
}

CheckResult TokenLimitValidator::validate(const std::string& raw_line, json::Value* parsed_data) const
{
    // A line that does not parse is the syntax validator's to report.
    if (!parsed_data) {
        return CheckResult::success();
    }
    // Copied once, so that the encoding and the limit used below belong to the same settings even
    // if they are replaced during the check.
    const TokenLimit settings = token_limit();
    const std::shared_ptr<const tokens::Encoding> encoding = tokens::load_encoding(settings.encoding);
    // Without the encoding nothing can be counted, so the line passes; a line whose count comes
    // back empty passes too.
    if (!encoding) {
        return CheckResult::success();
    }
    const std::optional<std::size_t> count = tokens::count_line_tokens(raw_line, *encoding);
    if (count && exceeds(static_cast<std::int64_t>(*count), settings.limit)) {
        return failure(static_cast<std::int64_t>(*count), settings.limit);
    }
    return CheckResult::success();
}

void TokenLimitValidator::set_token_limit(const TokenLimit& token_limit)
{
    _token_limit.store(std::make_shared<const TokenLimit>(token_limit));
}

TokenLimit TokenLimitValidator::token_limit() const
{
    // Returns a copy: the temporary pointer from load() keeps the object alive just long enough to
    // make it.
    return *_token_limit.load();
}

CheckResult TokenLimitValidator::failure(std::int64_t tokens, std::int64_t limit)
{
    return CheckResult{false,
                       "Conversation has " + tokens::with_thousands_separators(tokens) + " tokens, the limit is "
                           + tokens::with_thousands_separators(limit),
                       "", -1};
}

ChatFormatValidator* find_chat_format_validator(const std::vector<std::shared_ptr<BaseValidator>>& validators)
{
    for (const auto& validator : validators) {
        // The first match wins, and null entries are skipped because dynamic_cast of null gives
        // null. The list's shared pointers still own the result.
        if (auto* found = dynamic_cast<ChatFormatValidator*>(validator.get())) {
            return found;
        }
    }
    return nullptr;
}

TokenLimitValidator* find_token_limit_validator(const std::vector<std::shared_ptr<BaseValidator>>& validators)
{
    for (const auto& validator : validators) {
        if (auto* found = dynamic_cast<TokenLimitValidator*>(validator.get())) {
            return found;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<BaseValidator>> get_system_validators()
{
    // New objects on each call, so settings made on one list do not reach another. They are listed
    // by falling priority, from 2000 down to 500.
    return {std::make_shared<JSONValidator>(), std::make_shared<JSONStringValidator>(),
            std::make_shared<ChatFormatValidator>(), std::make_shared<DuplicateValidator>(),
            std::make_shared<TokenLimitValidator>()};
}

}  // namespace kestrune
