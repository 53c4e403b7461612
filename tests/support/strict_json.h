#pragma once

// A strict text form of a JSON value for comparisons in tests: written compactly, so
// number forms (1.0 and 1) and string contents count, with the members of a top-level
// object in name order, since rebuilding a line may move its root properties.

#include "json/json_value.h"
#include "json/json_writer.h"

#include <QString>
#include <QStringList>

inline QString strict_form(const kestrune::json::Value& value)
{
    using kestrune::json::to_compact;
    if (!value.is_object()) {
        return QString::fromStdString(to_compact(value));
    }
    QStringList members;
    for (const kestrune::json::Member& member : value.as_object()) {
        members << QString::fromStdString(to_compact(kestrune::json::Value(member.key)) + ":" + to_compact(member.value));
    }
    members.sort();
    return members.join(QLatin1Char('\n'));
}
