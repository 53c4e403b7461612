#pragma once

// A JSON fixture line written in a test, parsed; a fixture that is not JSON stops the
// test program, since every row after it would test nothing.

#include "json/json_reader.h"

#include <QString>
#include <QtGlobal>

namespace kestrune_test {

inline kestrune::json::Value parse_fixture_line(const QString& line)
{
    std::optional<kestrune::json::Value> parsed = kestrune::json::try_parse(line.toStdString());
    if (!parsed) {
        qFatal("fixture is not JSON: %s", qPrintable(line));
    }
    return *parsed;
}

}  // namespace kestrune_test
