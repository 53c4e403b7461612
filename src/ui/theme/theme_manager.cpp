/*
 * Picks one of two fixed theme records by the name held in the manager and turns its colours into
 * a Qt palette. The other lookups build on get_theme(), which returns a reference to the global
 * record and not a copy, because is_dark() recognises the dark theme by its address.
 */
#include "theme/theme_manager.h"

#include <QColor>
#include <QDir>

namespace kestrune {

std::vector<std::pair<const char*, QString>> Theme::color_fields() const
{
    return {
        {"bg_color", bg_color},
        {"sidebar_bg", sidebar_bg},
        {"primary_text", primary_text},
        {"secondary_text", secondary_text},
        {"accent_color", accent_color},
        {"border_color", border_color},
        {"user_bubble_bg", user_bubble_bg},
        {"user_bubble_text", user_bubble_text},
        {"assistant_bubble_bg", assistant_bubble_bg},
        {"assistant_bubble_text", assistant_bubble_text},
        {"system_bg", system_bg},
        {"system_text", system_text},
        {"json_bg", json_bg},
        {"json_key", json_key},
        {"json_value", json_value},
        {"thinking_bg", thinking_bg},
        {"thinking_text", thinking_text},
        {"thinking_border", thinking_border},
    };
}

// A copy of DarkTheme has another address and so counts as light, whatever its colours are.
bool Theme::is_dark() const
{
    return this == &DarkTheme;
}

const Theme& ThemeManager::get_theme() const
{
    return current_theme == DARK ? DarkTheme : LightTheme;
}

const Theme& ThemeManager::toggle_theme()
{
    // Any name other than "dark" counts as light here too, so an unknown name flips to dark.
    current_theme = current_theme == DARK ? LIGHT : DARK;
    return get_theme();
}

QPalette ThemeManager::get_palette() const
{
    const Theme& theme = get_theme();
    QPalette palette;
    const QColor bg(theme.bg_color);
    const QColor primary(theme.primary_text);
    const QColor accent(theme.accent_color);
    palette.setColor(QPalette::Window, bg);
    palette.setColor(QPalette::WindowText, primary);
    palette.setColor(QPalette::Base, bg);
    palette.setColor(QPalette::AlternateBase, QColor(theme.sidebar_bg));
    palette.setColor(QPalette::ToolTipBase, bg);
    palette.setColor(QPalette::ToolTipText, primary);
    palette.setColor(QPalette::Text, primary);
    palette.setColor(QPalette::Button, bg);
    palette.setColor(QPalette::ButtonText, primary);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    const QColor secondary(theme.secondary_text);
    // The calls without a group set the colour for the disabled group as well, so these three must
    // come after them or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, secondary);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, secondary);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, secondary);
    return palette;
}

QString checkmark_indicator_rule(const QString& checkmark_path)
{
    // Style sheet URLs take forward slashes on every platform.
    const QString url = QDir::fromNativeSeparators(checkmark_path);
    // One arg() call fills both %1 marks, since it replaces each occurrence of the lowest-numbered
    // mark.
    return QStringLiteral(
               "\nQTableView::indicator:checked { image: url(\"%1\"); }\n"
               "QCheckBox::indicator:checked { image: url(\"%1\"); }\n")
        .arg(url);
}

}  // namespace kestrune
