/*
 * Decides whether an announced version is newer by turning both texts into lists of whole numbers
 * and comparing the lists; a text that doesn't parse falls back to plain inequality.
 */
#include "update/update_version.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace kestrune {

namespace {

std::optional<QList<qlonglong>> version_numbers(const QString& text)
{
    QString trimmed = text.trimmed();
    while (trimmed.startsWith(QLatin1Char('v'))) {
        trimmed.remove(0, 1);
    }
    QList<qlonglong> numbers;
    for (const QString& part : trimmed.split(QLatin1Char('.'))) {
        const QString digits = part.trimmed();
        bool all_digits = !digits.isEmpty();
        for (const QChar c : digits) {
            // toLongLong alone would accept a sign such as "+1"; its ok flag is still needed for
            // numbers too large for 64 bits.
            all_digits = all_digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        }
        bool ok = false;
        const qlonglong number = digits.toLongLong(&ok);
        if (!all_digits || !ok) {
            return std::nullopt;
        }
        numbers.append(number);
    }
    return numbers;
}

}  // namespace

bool is_newer_version(const QString& current_str, const QString& latest_str)
{
    std::optional<QList<qlonglong>> current = version_numbers(current_str);
    std::optional<QList<qlonglong>> latest = version_numbers(latest_str);
    if (!current || !latest) {
        return current_str != latest_str;
    }
    const qsizetype length = std::max(current->size(), latest->size());
    current->resize(length, 0);
    latest->resize(length, 0);
    // The lists compare number by number from the left, so 1.10 beats 1.9 because 10 > 9.
    return *latest > *current;
}

}  // namespace kestrune
