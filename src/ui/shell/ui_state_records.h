#pragma once

// Reading and writing the per-file entries that the window keeps in a dataset's disk
// cache bundle ("ui_state"): the per-file UI state record and the table column widths.

#include "cache/cache_value.h"
#include "table/conversation_table.h"

#include <QString>

namespace kestrune {

// The map held by `value`, or an empty map.
CacheMap map_or_empty(const CacheValue* value);

// Column widths stored as a map of name -> integer; entries of other kinds are skipped.
ColumnWidths column_widths_from_cache(const CacheValue* value);
CacheValue column_widths_to_cache(const ColumnWidths& widths);

// The per-file UI state record held by a bundle's "ui_state" sub-record: its nested
// "ui_state" entry when it has one, otherwise the sub-record itself.
CacheMap ui_state_record(const CacheMap& sub_record);

// The version text from the VERSION resource, trimmed; empty when it cannot be read.
QString read_version();

}  // namespace kestrune
