#pragma once

// The two visual themes and the holder of the current one.
//
// A theme is a fixed record of colours ("#" and six lower-case hex digits each) plus a
// widget style sheet composed from them. Exactly two exist, LightTheme and DarkTheme;
// panes receive a reference to one of them and tell them apart by address.

#include <QPalette>
#include <QString>

#include <utility>
#include <vector>

namespace kestrune {

struct Theme {
    QString bg_color;
    QString sidebar_bg;
    QString primary_text;
    QString secondary_text;
    QString accent_color;
    QString border_color;
    QString user_bubble_bg;
    QString user_bubble_text;
    QString assistant_bubble_bg;
    QString assistant_bubble_text;
    QString system_bg;
    QString system_text;
    QString json_bg;
    QString json_key;
    QString json_value;
    QString thinking_bg;
    QString thinking_text;
    QString thinking_border;
    // The widget style sheet built from the colours above.
    QString qss;

    // Every colour field as (name, value), in declaration order.
    std::vector<std::pair<const char*, QString>> color_fields() const;
    bool is_dark() const;
};

extern const Theme LightTheme;
extern const Theme DarkTheme;

class ThemeManager {
public:
    static inline const QString LIGHT = QStringLiteral("light");
    static inline const QString DARK = QStringLiteral("dark");

    // Stored unchanged; any text other than "dark" shows the light theme.
    void set_theme(const QString& theme_name) { current_theme = theme_name; }
    const Theme& get_theme() const;
    // Flips between light and dark; returns the new theme.
    const Theme& toggle_theme();
    QPalette get_palette() const;

    QString current_theme = LIGHT;
};

// The check-mark rule that the dark theme adds to the application-wide style sheet:
// an image for checked check boxes, in the table and elsewhere, named by its absolute path.
QString checkmark_indicator_rule(const QString& checkmark_path);

}  // namespace kestrune
