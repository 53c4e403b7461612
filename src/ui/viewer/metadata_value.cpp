#include "viewer/metadata_value.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStringList>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrune {

QString fold_text(const QString& text, const QFont& font, int width, int max_lines, bool& cut)
{
    width = std::max(width, 1);
    // No glyph is narrower than a pixel: more text than this never fits in the lines.
    const qsizetype room = static_cast<qsizetype>(max_lines) * (width + 1);
    const bool beyond_room = text.size() > room;
    QString prefix = text.left(room);
    // A text's own line breaks end lines too.
    prefix.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    prefix.replace(QLatin1Char('\n'), QChar::LineSeparator);
    prefix.replace(QLatin1Char('\r'), QChar::LineSeparator);

    QTextLayout layout(prefix, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    bool more = false;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        if (lines.size() == max_lines) {
            more = true;
            break;
        }
        line.setLineWidth(width);
        QString piece = prefix.mid(line.textStart(), line.textLength());
        while (piece.endsWith(QChar::LineSeparator)) {
            piece.chop(1);
        }
        lines.append(piece);
    }
    layout.endLayout();

    cut = more || beyond_room;
    if (cut && !lines.isEmpty()) {
        const QFontMetrics metrics(font);
        lines.last() = metrics.elidedText(lines.last() + QChar(0x2026), Qt::ElideRight, width);
    }
    return lines.join(QLatin1Char('\n'));
}

MetadataValue::MetadataValue(const QString& text, QWidget* parent) : QWidget(parent), _text(text)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    label = new QLabel(this);
    // Values come from the dataset: "a<b>" must read as typed.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("font-size: 11px;"));
    toggle_btn = new QPushButton(this);
    toggle_btn->setCursor(Qt::PointingHandCursor);
    toggle_btn->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; "
                                             "color: palette(link); font-size: 11px; padding: 0px; "
                                             "text-align: left; }"
                                             "QPushButton:hover { text-decoration: underline; }"));
    toggle_btn->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    layout->addWidget(label);
    layout->addWidget(toggle_btn, 0, Qt::AlignLeft);
    connect(toggle_btn, &QPushButton::clicked, this, [this] { set_expanded(!_expanded); });
    refresh();
}

void MetadataValue::set_expanded(bool expanded)
{
    if (expanded == _expanded) {
        return;
    }
    _expanded = expanded;
    refresh();
    Q_EMIT expanded_changed(expanded);
}

void MetadataValue::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != _laid_out_width) {
        refresh();
    }
}

void MetadataValue::refresh()
{
    label->ensurePolished();
    _laid_out_width = width();
    // A pixel to spare: the label must not clip the end of a line it was measured to hold.
    const QString folded = fold_text(_text, label->font(), _laid_out_width - 1, FOLDED_LINES, _cut);
    // The size policy first: setting the word wrap marks it as height-for-width.
    if (_expanded) {
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        label->setWordWrap(true);
        label->setText(_text);
    } else {
        // Broken into lines here: the label neither wraps again nor asks for the width
        // of its longest line.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setWordWrap(false);
        label->setText(folded);
    }
    toggle_btn->setText(_expanded ? QStringLiteral("Show less ▴") : QStringLiteral("Show more ▾"));
    toggle_btn->setVisible(_cut);
}

}  // namespace kestrune
