#pragma once

namespace kestrune {

// Sets a flag for the lifetime of a scope and clears it whichever way the scope is left.
class FlagScope {
public:
    explicit FlagScope(bool& flag)
        : _flag(flag)
    {
        _flag = true;
    }
    ~FlagScope() { _flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& _flag;
};

}  // namespace kestrune
