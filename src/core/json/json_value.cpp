/*
 * Holds one JSON value as a type tag over storage shared by its alternatives, and JSON objects as
 * a member list in insertion order. Copies, moves and assignments go through copy_from, move_from
 * and destroy, which construct and end the live alternative by hand, so tag and storage must
 * agree. Arrays and objects sit behind shared pointers: copying a Value shares the container, and
 * deep_copy separates it. Object scans short member lists directly and indexes longer ones by key
 * on first lookup; each change to the list must update that index or drop it.
 */
#include "json_value.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kestrune::json {

// Values up to 9223372036854775807 stay Integer; from 9223372036854775808 on they no longer fit
// the signed field and are kept as decimal text.
Value::Value(unsigned long i)
{
    if (i <= static_cast<unsigned long>(std::numeric_limits<std::int64_t>::max())) {
        type_ = Type::Integer;
        i_ = static_cast<std::int64_t>(i);
    } else {
        type_ = Type::BigInteger;
        new (&s_) std::string(std::to_string(i));
    }
}

Value::Value(unsigned long long i) : Value(static_cast<unsigned long>(i)) {}

Value::Value(Array a) : type_(Type::Array)
{
    new (&a_) std::shared_ptr<Array>(std::make_shared<Array>(std::move(a)));
}

Value::Value(Object o) : type_(Type::Object)
{
    new (&o_) std::shared_ptr<Object>(std::make_shared<Object>(std::move(o)));
}

// Constructs into raw storage, so no other alternative may be live. Long text goes behind a shared
// pointer to a const string, which makes later copies of the Value cheap; shared_string_ records
// which form destroy must end.
void Value::init_string(std::string&& s)
{
    if (s.size() >= kSharedStringSize) {
        new (&shared_s_) std::shared_ptr<const std::string>(std::make_shared<const std::string>(std::move(s)));
        shared_string_ = true;
    } else {
        new (&s_) std::string(std::move(s));
    }
}

Value Value::array()
{
    return Value(Array{});
}

Value Value::object()
{
    return Value(Object{});
}

// Changing only the tag works because String and BigInteger use the same storage and the same
// copy, move and destroy branches. The digits are not checked here.
Value Value::big_integer(std::string digits)
{
    Value v(std::move(digits));
    v.type_ = Type::BigInteger;
    return v;
}

Value::Value(const Value& other) : type_(Type::Null), i_(0)
{
    copy_from(other);
}

Value::Value(Value&& other) noexcept : type_(Type::Null), i_(0)
{
    move_from(std::move(other));
}

Value& Value::operator=(const Value& other)
{
    if (this != &other) {
        // `other` may live inside a container this value keeps alive: copy first.
        Value tmp(other);
        // This may free the container that held `other`, so from here on only `tmp` is used.
        destroy();
        move_from(std::move(tmp));
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept
{
    if (this != &other) {
        // Emptying `other` into a local first matters when it is an element of this value's own
        // array: destroy could free that array, and `other` with it.
        Value tmp(std::move(other));
        destroy();
        move_from(std::move(tmp));
    }
    return *this;
}

Value::~Value()
{
    destroy();
}

void Value::destroy() noexcept
{
    switch (type_) {
    case Type::String:
    case Type::BigInteger:
        if (shared_string_) {
            shared_s_.~shared_ptr();
        } else {
            s_.~basic_string();
        }
        break;
    case Type::Array:
        a_.~shared_ptr();
        break;
    case Type::Object:
        o_.~shared_ptr();
        break;
    default:
        break;
    }
    // Back to Null, so that a second destroy does nothing and the storage can be constructed into
    // again.
    type_ = Type::Null;
    shared_string_ = false;
    i_ = 0;
}

// Expects a Null target, since nothing old is released. Arrays and objects copy only the pointer,
// so a change made through one copy shows in the other. The tag is written last, after any
// allocation that could throw.
void Value::copy_from(const Value& other)
{
    switch (other.type_) {
    case Type::Null:
        i_ = 0;
        break;
    case Type::Bool:
        b_ = other.b_;
        break;
    case Type::Integer:
        i_ = other.i_;
        break;
    case Type::Double:
        d_ = other.d_;
        break;
    case Type::String:
    case Type::BigInteger:
        if (other.shared_string_) {
            new (&shared_s_) std::shared_ptr<const std::string>(other.shared_s_);
        } else {
            new (&s_) std::string(other.s_);
        }
        shared_string_ = other.shared_string_;
        break;
    case Type::Array:
        new (&a_) std::shared_ptr<Array>(other.a_);
        break;
    case Type::Object:
        new (&o_) std::shared_ptr<Object>(other.o_);
        break;
    }
    type_ = other.type_;
}

void Value::move_from(Value&& other) noexcept
{
    switch (other.type_) {
    case Type::Null:
        i_ = 0;
        break;
    case Type::Bool:
        b_ = other.b_;
        break;
    case Type::Integer:
        i_ = other.i_;
        break;
    case Type::Double:
        d_ = other.d_;
        break;
    case Type::String:
    case Type::BigInteger:
        if (other.shared_string_) {
            new (&shared_s_) std::shared_ptr<const std::string>(std::move(other.shared_s_));
        } else {
            new (&s_) std::string(std::move(other.s_));
        }
        shared_string_ = other.shared_string_;
        break;
    case Type::Array:
        new (&a_) std::shared_ptr<Array>(std::move(other.a_));
        break;
    case Type::Object:
        new (&o_) std::shared_ptr<Object>(std::move(other.o_));
        break;
    }
    type_ = other.type_;
    // Ends the moved-from string or pointer and leaves the source Null, not an empty string or
    // container.
    other.destroy();
}

double Value::as_double() const noexcept
{
    switch (type_) {
    case Type::Double:
        return d_;
    case Type::Integer:
        return static_cast<double>(i_);
    case Type::BigInteger: {
        double d = 0.0;
        const std::string& digits = as_string();
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
        (void)ptr;
        // On overflow from_chars leaves `d` untouched, so the sign is read from the text: "-1"
        // followed by 400 zeros gives minus infinity.
        if (ec == std::errc::result_out_of_range) {
            d = digits[0] == '-' ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity();
        }
        return d;
    }
    default:
        return 0.0;
    }
}

// The pointer is writable although the method is const, because the object is shared: a write
// through it is seen by each Value holding the same object.
Value* Value::find(std::string_view key) const noexcept
{
    if (type_ != Type::Object) {
        return nullptr;
    }
    return o_->find(key);
}

Value* Value::find_non_null(std::string_view key) const noexcept
{
    Value* v = find(key);
    return (v && !v->is_null()) ? v : nullptr;
}

// Tests identity, not content: a copy of an array matches its source, but two separately built
// empty arrays do not. Scalars and strings give false.
bool Value::same_container(const Value& other) const noexcept
{
    if (type_ != other.type_) {
        return false;
    }
    if (type_ == Type::Array) {
        return a_ == other.a_;
    }
    if (type_ == Type::Object) {
        return o_ == other.o_;
    }
    return false;
}

bool Value::truthy() const noexcept
{
    switch (type_) {
    case Type::Null:
        return false;
    case Type::Bool:
        return b_;
    case Type::Integer:
        return i_ != 0;
    case Type::BigInteger:
        return true;  // never zero: zero fits in 64 bits
    case Type::Double:
        return d_ != 0.0;  // NaN is true, as in Python
    case Type::String:
        return !as_string().empty();
    case Type::Array:
        return !a_->empty();
    case Type::Object:
        return !o_->empty();
    }
    return false;
}

Value Value::deep_copy() const
{
    switch (type_) {
    case Type::Array: {
        Array copy;
        copy.reserve(a_->size());
        for (const Value& v : *a_) {
            copy.push_back(v.deep_copy());
        }
        return Value(std::move(copy));
    }
    case Type::Object: {
        Object copy;
        copy.reserve(o_->size());
        for (const Member& m : *o_) {
            // The keys come from an existing object, so they are appended in order without a
            // lookup for each.
            copy.append_unchecked(m.key, m.value.deep_copy());
        }
        return Value(std::move(copy));
    }
    default:
        // Scalars and strings take the plain copy. Long text stays shared, which is harmless as
        // the shared string is const.
        return *this;
    }
}

bool operator==(const Value& a, const Value& b)
{
    // Integer 1 equals Double 1.0, but a BigInteger equals only another BigInteger with the same
    // digits.
    if (a.is_number() && b.is_number() && a.type_ != b.type_) {
        if (a.type_ == Type::BigInteger || b.type_ == Type::BigInteger) {
            return false;
        }
        return a.as_double() == b.as_double();
    }
    if (a.type_ != b.type_) {
        return false;
    }
    switch (a.type_) {
    case Type::Null:
        return true;
    case Type::Bool:
        return a.b_ == b.b_;
    case Type::Integer:
        return a.i_ == b.i_;
    case Type::Double:
        // NaN counts as equal to NaN, which agrees with the shared-pointer shortcuts below: they
        // report equality without looking at the elements.
        return a.d_ == b.d_ || (std::isnan(a.d_) && std::isnan(b.d_));
    case Type::String:
    case Type::BigInteger:
        return (a.shared_string_ && b.shared_string_ && a.shared_s_ == b.shared_s_) || a.as_string() == b.as_string();
    case Type::Array:
        return a.a_ == b.a_ || *a.a_ == *b.a_;
    case Type::Object: {
        if (a.o_ == b.o_) {
            return true;
        }
        const Object& x = *a.o_;
        const Object& y = *b.o_;
        if (x.size() != y.size()) {
            return false;
        }
        // Members are compared by position, so {"a":1,"b":2} and {"b":2,"a":1} are not equal.
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (x.at(i).key != y.at(i).key || x.at(i).value != y.at(i).value) {
                return false;
            }
        }
        return true;
    }
    }
    return false;
}

// ---- Object ----

Object::Object(std::initializer_list<Member> members)
{
    // A repeated key keeps its first place and takes the last value: a=1, b=2, a=3 gives a=3, b=2.
    for (const Member& m : members) {
        set(m.key, m.value);
    }
}

// The caller vouches that no key repeats; nothing is checked here.
Object Object::from_unique_members(std::vector<Member>&& members)
{
    Object o;
    o.members_ = std::move(members);
    return o;
}

// The index is not copied; the new object builds its own when a lookup needs one.
Object::Object(const Object& other) : members_(other.members_) {}

Object& Object::operator=(const Object& other)
{
    if (this != &other) {
        members_ = other.members_;
        index_.reset();
    }
    return *this;
}

void Object::rebuild_index() const
{
    index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>();
    index_->reserve(members_.size() * 2);
    for (std::size_t i = 0; i < members_.size(); ++i) {
        // emplace keeps the first position of a key, the same one the linear scan would find.
        index_->emplace(members_[i].key, i);
    }
}

std::ptrdiff_t Object::index_of(std::string_view key) const noexcept
{
    if (members_.size() < kIndexThreshold) {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (members_[i].key == key) {
                return static_cast<std::ptrdiff_t>(i);
            }
        }
        return -1;
    }
    // Even a lookup on a const object can therefore write index_.
    if (!index_) {
        rebuild_index();
    }
    auto it = index_->find(std::string(key));
    return it == index_->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

// The pointer leads into the member vector, so adding or removing members can invalidate it.
Value* Object::find(std::string_view key) noexcept
{
    std::ptrdiff_t i = index_of(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].value;
}

const Value* Object::find(std::string_view key) const noexcept
{
    std::ptrdiff_t i = index_of(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].value;
}

// A missing key is added at the end with a Null value, so even reading through this operator can
// grow the object.
Value& Object::operator[](std::string_view key)
{
    if (Value* v = find(key)) {
        return *v;
    }
    append_unchecked(std::string(key), Value());
    return members_.back().value;
}

void Object::set(std::string_view key, Value value)
{
    if (Value* v = find(key)) {
        *v = std::move(value);
        return;
    }
    append_unchecked(std::string(key), std::move(value));
}

void Object::append_unchecked(std::string key, Value value)
{
    if (index_) {
        // Must come before the push_back: size() is still the new member's position, and `key` has
        // not been moved away yet.
        index_->emplace(key, members_.size());
    }
    members_.push_back(Member{std::move(key), std::move(value)});
}

bool Object::remove(std::string_view key)
{
    std::ptrdiff_t i = index_of(key);
    if (i < 0) {
        return false;
    }
    members_.erase(members_.begin() + i);
    // Erasing shifts later members down by one, so their indexed positions would be wrong: after
    // removing position 2, the old 3 is at 2. The next lookup that needs the index rebuilds it.
    index_.reset();
    return true;
}

void Object::clear()
{
    members_.clear();
    index_.reset();
}

}  // namespace kestrune::json
