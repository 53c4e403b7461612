// The Statistics window of the open dataset: opened from the View menu, following the
// file that is open.

#include "shell/main_window.h"

#include "stats/statistics_controller.h"

namespace kestrune {

void MainWindow::on_statistics_clicked()
{
    if (current_index) {
        statistics_controller->show_for(current_index);
    }
}

}  // namespace kestrune
