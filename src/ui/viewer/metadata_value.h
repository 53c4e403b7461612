#pragma once

// One value of the metadata panel. A value longer than three lines at the width it is
// given (a tool list of many kilobytes, a long prompt) shows its first three lines, the
// last ending in "…", with "Show more" under it; "Show less" folds it again. The text is
// plain text in either state, never markup.

#include <QString>
#include <QWidget>

class QFont;
class QLabel;
class QPushButton;

namespace kestrune {

class MetadataValue : public QWidget {
    Q_OBJECT

public:
    static constexpr int FOLDED_LINES = 3;

    explicit MetadataValue(const QString& text, QWidget* parent = nullptr);

    // The whole value, whatever is shown.
    const QString& text() const { return _text; }
    bool is_expanded() const { return _expanded; }
    // Whether the folded value leaves text out at the present width.
    bool is_cut() const { return _cut; }
    void set_expanded(bool expanded);

    QLabel* label = nullptr;
    QPushButton* toggle_btn = nullptr;

Q_SIGNALS:
    void expanded_changed(bool expanded);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Fills the label for the present width and state.
    void refresh();

    QString _text;
    bool _expanded = false;
    bool _cut = false;
    int _laid_out_width = -1;
};

// The first `max_lines` lines of `text` wrapped to `width` pixels in `font`, joined by
// line breaks, the last ending in "…" when text is left out; `cut` tells whether it is.
QString fold_text(const QString& text, const QFont& font, int width, int max_lines, bool& cut);

}  // namespace kestrune
