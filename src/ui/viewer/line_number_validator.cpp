/*
 * Judges a typed number: empty text is Intermediate so that the field can be cleared, and the
 * limit of 18 digits keeps toLongLong from overflowing before the range check.
 */
#include "viewer/line_number_validator.h"

namespace kestrune {

QValidator::State LineNumberValidator::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    if (input.isEmpty()) {
        return Intermediate;
    }
    if (input.size() > 18 || input.startsWith(QLatin1Char('0'))) {
        return Invalid;
    }
    for (const QChar c : input) {
        // isDigit also accepts the digits of other scripts, which the comparison with '9' refuses.
        if (!c.isDigit() || c.unicode() > '9') {
            return Invalid;
        }
    }
    const qint64 value = input.toLongLong();
    return value >= 1 && value <= _top ? Acceptable : Invalid;
}

}  // namespace kestrune
