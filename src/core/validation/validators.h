#pragma once

#include "json/json_value.h"
#include "model/json_utils.h"

#include <QColor>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrune {

// Describes one rule that passes or fails a dataset line.
class BaseValidator {
public:
    BaseValidator(std::string validator_id, std::string display_name, int priority,
                  QColor highlight_color,
                  std::vector<std::pair<std::string, std::string>> column_text,
                  std::set<int> disabled_views, bool enabled = true,
                  bool needs_parsed_data = false, bool show_enabled_toggle = true);
    virtual ~BaseValidator() = default;

    // `parsed_data` is the parsed line when the caller has it. Validators that look
    // inside it may change it (nested JSON is decoded in place).
    virtual CheckResult validate(const std::string& raw_line, json::Value* parsed_data) const = 0;

    std::string validator_id;
    std::string display_name;
    int priority;
    QColor highlight_color;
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
};

class JSONStringValidator : public BaseValidator {
public:
    explicit JSONStringValidator(bool enabled = true);
    CheckResult validate(const std::string& raw_line, json::Value* parsed_data) const override;
};

std::vector<std::shared_ptr<BaseValidator>> get_system_validators();

}  // namespace kestrune
