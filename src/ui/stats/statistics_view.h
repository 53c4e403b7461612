#pragma once

// The Statistics window of the open dataset: the totals, a list of plots and the
// chosen plot drawn with Qt Charts, with its median, 95th percentile and maximum (and
// a token limit, when one is set) marked. A click on a bar asks for exactly that
// bar's lines; each plot can be saved as PNG or SVG and its numbers copied as TSV.
// The view only draws what stats::statistics_plots gives; counting is done elsewhere.

#include "stats/statistics_plots.h"

#include <QDialog>

#include <cstdint>
#include <optional>
#include <vector>

class QChart;
class QChartView;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace kestrune {

struct Theme;

class StatisticsView : public QDialog {
    Q_OBJECT

public:
    explicit StatisticsView(QWidget* parent = nullptr);

    void set_statistics(const stats::DatasetStatistics& statistics);
    // No statistics to show (no file, or they are being counted).
    void clear_statistics(const QString& message);
    // A pass is running: its progress with Cancel, or none.
    void show_progress(qint64 done, qint64 total);
    void hide_progress();
    // A line under the totals ("Counted again after the edit", "From the cache").
    void set_note(const QString& note);

    // The token limit to mark on the token plots; nothing for none.
    void set_token_limit(std::optional<std::uint64_t> limit);
    // The encoding the tokens are counted with: the dataset's own (its "# Tokens"
    // option), shown here, chosen there.
    void set_encoding(const QString& name);
    void apply_theme(const Theme& theme);

    int plot_count() const { return static_cast<int>(_plots.size()); }
    const stats::PlotData& plot(int index) const { return _plots.at(static_cast<std::size_t>(index)); }
    int current_plot() const { return _current; }
    void show_plot(int index);
    QChart* chart() const;

    // What a click on bar `bar` of the shown plot does.
    void click_bar(int bar);
    // The shown plot to a file, PNG or SVG by the file's suffix; false when it cannot be written.
    bool save_plot(const QString& path) const;
    // The shown plot's numbers as TSV, and onto the clipboard.
    QString plot_numbers() const;
    void copy_plot_numbers() const;

Q_SIGNALS:
    void bar_selected(const kestrune::stats::StatisticsSelection& selection, qint64 count);
    void cancel_requested();
    void recount_requested();

private:
    void draw_plot();
    void ask_save_path();

    std::vector<stats::PlotData> _plots;
    int _current = -1;
    std::optional<std::uint64_t> _token_limit;
    bool _dark = false;

    QLabel* _totals = nullptr;
    QLabel* _note = nullptr;
    QProgressBar* _progress = nullptr;
    QPushButton* _cancel = nullptr;
    QListWidget* _plot_list = nullptr;
    QChartView* _chart_view = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _copy = nullptr;
    QPushButton* _recount = nullptr;
    QLabel* _encoding = nullptr;
};

}  // namespace kestrune

Q_DECLARE_METATYPE(kestrune::stats::StatisticsSelection)
