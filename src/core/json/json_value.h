#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune::json {

class Value;
class Object;
using Array = std::vector<Value>;

enum class Type : std::uint8_t {
    Null,
    Bool,
    Integer,     // fits in a signed 64-bit integer
    BigInteger,  // any other integer, kept as its decimal text so it is written back unchanged
    Double,
    String,
    Array,
    Object,
};

// A parsed JSON value. Scalars are held by value; arrays and objects are shared:
// copying a Value that holds a container copies a reference to the same container,
// so an edit made through one copy is seen by every other (as with parsed values in
// a scripting language). deep_copy() makes an independent tree.
// Strings are UTF-8 and never change once made: a long one is held in one shared
// buffer, so copying it (or a tree holding it) copies a reference, not its text.
class Value {
public:
    Value() noexcept : type_(Type::Null), i_(0) {}
    Value(std::nullptr_t) noexcept : Value() {}
    Value(bool b) noexcept : type_(Type::Bool), b_(b) {}
    Value(int i) noexcept : type_(Type::Integer), i_(i) {}
    Value(long i) noexcept : type_(Type::Integer), i_(i) {}
    Value(long long i) noexcept : type_(Type::Integer), i_(i) {}
    Value(unsigned int i) noexcept : type_(Type::Integer), i_(i) {}
    Value(unsigned long i);
    Value(unsigned long long i);
    Value(double d) noexcept : type_(Type::Double), d_(d) {}
    // Strings at least this long are shared between copies instead of copied.
    static constexpr std::size_t kSharedStringSize = 4096;

    Value(std::string s) : type_(Type::String) { init_string(std::move(s)); }
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(const char* s) : Value(std::string(s)) {}
    Value(Array a);
    Value(Object o);
    // Any other pointer must not silently become a bool.
    template <typename T>
    Value(T*) = delete;

    static Value array();
    static Value object();
    static Value big_integer(std::string digits);

    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    Type type() const noexcept { return type_; }
    bool is_null() const noexcept { return type_ == Type::Null; }
    bool is_bool() const noexcept { return type_ == Type::Bool; }
    bool is_integer() const noexcept { return type_ == Type::Integer || type_ == Type::BigInteger; }
    bool is_number() const noexcept
    {
        return type_ == Type::Integer || type_ == Type::BigInteger || type_ == Type::Double;
    }
    bool is_string() const noexcept { return type_ == Type::String; }
    bool is_array() const noexcept { return type_ == Type::Array; }
    bool is_object() const noexcept { return type_ == Type::Object; }
    bool is_container() const noexcept { return type_ == Type::Array || type_ == Type::Object; }

    // Accessors expect the matching type (checked by assertions in debug builds).
    bool as_bool() const noexcept { return b_; }
    std::int64_t as_integer() const noexcept { return i_; }
    double as_double() const noexcept;  // any number
    const std::string& as_string() const noexcept { return shared_string_ ? *shared_s_ : s_; }
    const std::string& big_integer_text() const noexcept { return as_string(); }
    // The shared container; edits through it reach every copy of this Value.
    Array& as_array() const noexcept { return *a_; }
    Object& as_object() const noexcept { return *o_; }

    // Member of an object (nullptr when absent or when this is not an object).
    Value* find(std::string_view key) const noexcept;
    // Member that is present and not null (nullptr otherwise).
    Value* find_non_null(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

    // True when both hold the very same array or object.
    bool same_container(const Value& other) const noexcept;

    // Truthiness as a scripting language sees it: null, false, 0, 0.0, "" and empty
    // containers are false.
    bool truthy() const noexcept;

    Value deep_copy() const;

    friend bool operator==(const Value& a, const Value& b);
    friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

private:
    void init_string(std::string&& s);
    void destroy() noexcept;
    void copy_from(const Value& other);
    void move_from(Value&& other) noexcept;

    Type type_;
    bool shared_string_ = false;  // a String or BigInteger held in shared_s_
    union {
        bool b_;
        std::int64_t i_;
        double d_;
        std::string s_;  // String and BigInteger
        std::shared_ptr<const std::string> shared_s_;
        std::shared_ptr<Array> a_;
        std::shared_ptr<Object> o_;
    };
};

struct Member {
    std::string key;
    Value value;
};

// An object that keeps its keys in insertion order. Setting an existing key keeps its
// place; a new key goes to the end.
class Object {
public:
    using iterator = std::vector<Member>::iterator;
    using const_iterator = std::vector<Member>::const_iterator;

    Object() = default;
    Object(std::initializer_list<Member> members);
    // Takes members whose keys are known to be distinct (the reader checks them).
    static Object from_unique_members(std::vector<Member>&& members);
    Object(const Object& other);
    Object& operator=(const Object& other);
    Object(Object&&) noexcept = default;
    Object& operator=(Object&&) noexcept = default;

    std::size_t size() const noexcept { return members_.size(); }
    bool empty() const noexcept { return members_.empty(); }
    void reserve(std::size_t n) { members_.reserve(n); }

    Value* find(std::string_view key) noexcept;
    const Value* find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
    // Position of a key, or -1.
    std::ptrdiff_t index_of(std::string_view key) const noexcept;

    // The member's value, inserted as null at the end when absent.
    Value& operator[](std::string_view key);
    void set(std::string_view key, Value value);
    // Appends without looking for an existing key: only for callers that know the key
    // is new (the reader, after its own duplicate check).
    void append_unchecked(std::string key, Value value);
    bool remove(std::string_view key);
    void clear();

    const Member& at(std::size_t i) const { return members_[i]; }
    Member& at(std::size_t i) { return members_[i]; }

    iterator begin() noexcept { return members_.begin(); }
    iterator end() noexcept { return members_.end(); }
    const_iterator begin() const noexcept { return members_.begin(); }
    const_iterator end() const noexcept { return members_.end(); }

private:
    static constexpr std::size_t kIndexThreshold = 24;
    void rebuild_index() const;

    std::vector<Member> members_;
    // Key positions, kept only for large objects so that lookups stay O(1).
    mutable std::unique_ptr<std::unordered_map<std::string, std::size_t>> index_;
};

}  // namespace kestrune::json
