#pragma once

// Comparing the installed version with the one the update server announces.

#include <QString>

namespace kestrune {

// True when `latest_str` names a newer version than `current_str`. Both are
// dot-separated whole numbers, leading "v"s tolerated; shorter lists count as padded
// with zeros (1.2 equals 1.2.0). When either text is not of that form (an empty
// installed version, a "-beta" suffix) the latest counts as newer exactly when the two
// texts differ.
bool is_newer_version(const QString& current_str, const QString& latest_str);

}  // namespace kestrune
