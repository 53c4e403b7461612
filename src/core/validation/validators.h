#pragma once

#include "json/json_value.h"
#include "model/conversation_model_roles.h"
#include "model/json_utils.h"
#include "tokens/token_limit.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

namespace json {
struct ParseResult;
}

// A colour without a GUI dependency; the interface turns it into a QColor.
struct RgbColor {
    int red = 0;
    int green = 0;
    int blue = 0;
    // "#rrggbb" in lower case.
    std::string name() const;
    friend bool operator==(const RgbColor&, const RgbColor&) = default;
};

// Describes one rule that passes or fails a dataset line.
class BaseValidator {
public:
    BaseValidator(std::string validator_id, std::string display_name, int priority,
                  RgbColor highlight_color,
                  std::vector<std::pair<std::string, std::string>> column_text,
                  std::set<int> disabled_views, bool enabled = true,
                  bool needs_parsed_data = false, bool show_enabled_toggle = true);
    virtual ~BaseValidator() = default;

    // `parsed_data` is the parsed line when the caller has it. Validators that look
    // inside it may change it (nested JSON is decoded in place).
    virtual CheckResult validate(const std::string& raw_line, json::Value* parsed_data) const = 0;

    // The replacement text for a column, or nullptr.
    const std::string* column_text_for(std::string_view column) const noexcept;

    std::string validator_id;
    std::string display_name;
    int priority;
    RgbColor highlight_color;
    // Column header -> text shown instead of the cell for a failing row. Ordered by
    // insertion like every other map of this kind.
    std::vector<std::pair<std::string, std::string>> column_text;
    std::set<int> disabled_views;
    bool enabled;
    bool needs_parsed_data;
    bool show_enabled_toggle;
};

class JSONValidator : public BaseValidator {
public:
    static constexpr int VIEW_CHAT = 0;
    static constexpr int VIEW_TEXT = 1;
    static constexpr int VIEW_JSON = 2;

    explicit JSONValidator(bool enabled = true);
    CheckResult validate(const std::string& raw_line, json::Value* parsed_data) const override;

    // The check's result for a line already read by json::parse (what validate gives).
    static CheckResult result_of(const json::ParseResult& parsed);
};

class JSONStringValidator : public BaseValidator {
public:
    explicit JSONStringValidator(bool enabled = true);
    CheckResult validate(const std::string& raw_line, json::Value* parsed_data) const override;
};

// Fails a line whose conversation a fine-tuning service would reject. Roles are judged
// by the dataset's role configuration, which the owner of the open file sets (the scan's
// threads read it while it may be replaced); until one is set, or after it is cleared,
// by the default configuration for the line's own message layout.
class ChatFormatValidator : public BaseValidator {
public:
    explicit ChatFormatValidator(bool enabled = true);
    CheckResult validate(const std::string& raw_line, json::Value* parsed_data) const override;

    void set_role_config(const RoleConfig& role_config);
    void clear_role_config();
    std::shared_ptr<const RoleConfig> role_config() const;

private:
    std::atomic<std::shared_ptr<const RoleConfig>> _role_config;
};

// Fails a line whose conversation (roles and texts as read) equals that of an earlier
// line. It is decided over the whole file: the scan hashes every line's conversation and
// confirms equal hashes by comparing the lines; a line alone always passes here.
class DuplicateValidator : public BaseValidator {
public:
    explicit DuplicateValidator(bool enabled = true);
    CheckResult validate(const std::string& raw_line, json::Value* parsed_data) const override;

    // The failure of a line whose conversation first appears at `first_line` (0-based;
    // named as the table numbers rows).
    static CheckResult failure(std::int64_t first_line);
};

// Fails a line whose conversation has more tokens (counted as count_line_tokens does)
// than the dataset's limit. Off unless switched on. The owner of the open file sets the
// dataset's encoding and limit (the scan's threads read them while they may be replaced).
class TokenLimitValidator : public BaseValidator {
public:
    explicit TokenLimitValidator(bool enabled = false);
    CheckResult validate(const std::string& raw_line, json::Value* parsed_data) const override;

    void set_token_limit(const TokenLimit& token_limit);
    TokenLimit token_limit() const;

    // Whether a line of `tokens` tokens fails under `limit`.
    static bool exceeds(std::int64_t tokens, std::int64_t limit) { return tokens > limit; }
    // "Conversation has 40,211 tokens, the limit is 32,768".
    static CheckResult failure(std::int64_t tokens, std::int64_t limit);

private:
    std::atomic<std::shared_ptr<const TokenLimit>> _token_limit;
};

std::vector<std::shared_ptr<BaseValidator>> get_system_validators();

// The chat-format validator of a list, or nullptr.
ChatFormatValidator* find_chat_format_validator(const std::vector<std::shared_ptr<BaseValidator>>& validators);
// The "Too long" validator of a list, or nullptr.
TokenLimitValidator* find_token_limit_validator(const std::vector<std::shared_ptr<BaseValidator>>& validators);

}  // namespace kestrune
