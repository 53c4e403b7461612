// The chat-format check follows the open file's role names: the scan judges every line
// by the roles the dataset starts with (those of its first line's layout), so the file's
// lines are checked again when the file's names differ from those, and whenever the
// user changes them.

#include "shell/main_window.h"

#include "files/file_cache.h"
#include "writing/line_revalidate.h"
#include "validation/validators.h"

#include <QApplication>
#include <QCursor>

namespace kestrune {

void MainWindow::_apply_chat_format_roles()
{
    ChatFormatValidator* chat_format = find_chat_format_validator(_system_validators);
    if (chat_format == nullptr || !current_index) {
        return;
    }
    const RoleConfig& roles = current_index->role_config();
    chat_format->set_role_config(roles);
    if (!chat_format->enabled || !current_index->validation_registry.has_validator(chat_format->validator_id)) {
        return;
    }
    const RoleConfig judged_by = current_index->chat_format_roles
                                     ? *current_index->chat_format_roles
                                     : current_index->default_role_config();
    if (roles == judged_by) {
        return;
    }
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    revalidate_all_lines(*current_index, *chat_format);
    current_index->chat_format_roles = roles;
    QApplication::restoreOverrideCursor();
}

}  // namespace kestrune
