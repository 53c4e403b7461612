/*
 * Converts between cached values and the types the window works with, and reads the version text.
 * A null pointer, a value of the wrong kind or an unreadable file gives an empty result, not an
 * error.
 */
#include "shell/ui_state_records.h"

#include "files/platform_utils.h"

#include <QFile>

namespace kestrune {

CacheMap map_or_empty(const CacheValue* value)
{
    return value != nullptr && value->is_map() ? value->as_map() : CacheMap();
}

ColumnWidths column_widths_from_cache(const CacheValue* value)
{
    ColumnWidths widths;
    if (value == nullptr || !value->is_map()) {
        return widths;
    }
    for (const auto& [name, width] : value->as_map()) {
        // A bad entry costs only its own column; the other widths are still read.
        if (width.is_number()) {
            widths.insert(QString::fromStdString(name), static_cast<int>(width.as_number()));
        }
    }
    return widths;
}

CacheValue column_widths_to_cache(const ColumnWidths& widths)
{
    CacheMap map;
    for (auto it = widths.constBegin(); it != widths.constEnd(); ++it) {
        map.set(it.key().toStdString(), CacheValue(it.value()));
    }
    return CacheValue(std::move(map));
}

CacheMap ui_state_record(const CacheMap& sub_record)
{
    // Only one level is unwrapped, and a "ui_state" entry that is not a map is ignored.
    if (const CacheValue* nested = sub_record.find("ui_state"); nested != nullptr && nested->is_map()) {
        return nested->as_map();
    }
    return sub_record;
}

QString read_version()
{
    QFile file(QString::fromStdString(get_resource_path("VERSION")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).trimmed();
}

}  // namespace kestrune
