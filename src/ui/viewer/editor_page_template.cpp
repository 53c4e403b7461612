#include "viewer/editor_page_template.h"

#include "theme/theme_manager.h"
#include "viewer/json_text_forms.h"

namespace kestrune {

QString fill_editor_page(QString page, const Theme& theme, const std::string& document)
{
    for (const auto& [name, value] : theme.color_fields()) {
        page.replace(QLatin1Char('@') + QLatin1String(name) + QLatin1Char('@'), value);
    }
    page.replace(QStringLiteral("@dark_class@"), theme.is_dark() ? QStringLiteral("jse-theme-dark") : QString());
    page.replace(QStringLiteral("@document@"), QString::fromStdString(js_string_literal(document)));
    return page;
}

}  // namespace kestrune
