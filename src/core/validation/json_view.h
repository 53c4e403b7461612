/*
 * Wraps a pointer to a json::Value and forwards questions to it, so making or copying a view
 * copies no JSON. Children come back as further views, from find() or through the callbacks of the
 * looping methods. A view owns nothing, so the value must stay alive and in place while the view
 * or any text taken from it is in use. array_in_text() is the one method that makes a new value,
 * and it leaves that value with the caller.
 */
#pragma once

// A read-only view of one of our parsed values in the shape the chat-format rules and
// the conversation hash read (see chat_format_check.h).

#include "json/json_value.h"
#include "json/json_writer.h"
#include "model/json_utils.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrune {

class JsonView {
public:
    // Converts implicitly, so a json::Value can be passed where a view is expected. A temporary
    // value serves only within the same full expression.
    JsonView(const json::Value& value) noexcept : v_(&value) {}

    bool is_object() const noexcept { return v_->is_object(); }
    bool is_array() const noexcept { return v_->is_array(); }
    bool is_string() const noexcept { return v_->is_string(); }
    bool is_null() const noexcept { return v_->is_null(); }
    std::optional<JsonView> find(std::string_view key) const noexcept
    {
        const json::Value* found = v_->find(key);
        // A missing key becomes nullopt, so a view never holds a null pointer.
        return found != nullptr ? std::optional<JsonView>(JsonView(*found)) : std::nullopt;
    }
    bool contains(std::string_view key) const noexcept { return v_->contains(key); }
    std::string_view as_string() const noexcept { return v_->as_string(); }
    bool object_empty() const noexcept { return v_->as_object().empty(); }
    void append_id_text(std::string& out) const
    {
        if (v_->is_string()) {
            out += v_->as_string();
        } else {
            out += json::text_form(*v_);
        }
    }

    template <typename F>
    void for_each_item(F f) const
    {
        const json::Array& items = v_->as_array();
        for (std::size_t k = 0; k < items.size(); ++k) {
            f(k, JsonView(items[k]));
        }
    }
    template <typename F>
    bool any_item(F f) const
    {
        const json::Array& items = v_->as_array();
        for (std::size_t k = 0; k < items.size(); ++k) {
            // Stops at the first item `f` accepts; an empty array gives false.
            if (f(k, JsonView(items[k]))) {
                return true;
            }
        }
        return false;
    }

    // On success the view points into `store`, which must outlive it; reusing the same `store`
    // overwrites the value behind an earlier view. On failure `store` is left alone.
    static std::optional<JsonView> array_in_text(const JsonView& text, json::Value& store)
    {
        std::optional<json::Value> decoded = array_in_content_text(text.as_string());
        if (!decoded) {
            return std::nullopt;
        }
        // Moved before the view is made, because `decoded` dies on return.
        store = std::move(*decoded);
        return JsonView(store);
    }

    // What the conversation hash reads.
    JsonView raw() const noexcept { return *this; }
    json::Type type() const noexcept { return v_->type(); }
    bool as_bool() const noexcept { return v_->as_bool(); }
    std::int64_t as_integer() const noexcept { return v_->as_integer(); }
    double as_double() const noexcept { return v_->as_double(); }
    std::string_view big_integer_text() const noexcept { return v_->big_integer_text(); }
    template <typename F>
    void for_each_member(F f) const
    {
        for (const json::Member& m : v_->as_object()) {
            f(std::string_view(m.key), JsonView(m.value));
        }
    }

private:
    const json::Value* v_;
};

}  // namespace kestrune
