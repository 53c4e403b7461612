#pragma once

// The object the viewer's pages call through the web channel, published as "bridge".
// Each slot only re-emits its arguments as a signal; the viewer connects those signals
// to its handlers, which check every index before acting on it.

#include <QObject>
#include <QString>

namespace kestrune {

class ConversationBridge : public QObject {
    Q_OBJECT

public:
    explicit ConversationBridge(QObject* parent = nullptr) : QObject(parent) {}

public Q_SLOTS:
    void on_content_changed(const QString& text) { Q_EMIT content_changed(text); }
    void delete_turn(int turn_index) { Q_EMIT delete_turn_requested(turn_index); }
    void delete_message(int msg_index) { Q_EMIT delete_msg_requested(msg_index); }
    void add_turn(int position) { Q_EMIT add_turn_requested(position); }
    void add_system(int position) { Q_EMIT add_system_requested(position); }
    void edit_message(int msg_index) { Q_EMIT edit_msg_requested(msg_index); }
    void edit_json(int msg_index) { Q_EMIT edit_json_requested(msg_index); }
    void on_inline_save(int msg_index, const QString& text) { Q_EMIT inline_save_requested(msg_index, text); }
    void on_inline_cancel(int msg_index) { Q_EMIT inline_cancel_requested(msg_index); }
    void on_metadata_save(const QString& text) { Q_EMIT metadata_save_requested(text); }
    void on_metadata_cancel() { Q_EMIT metadata_cancel_requested(); }
    void on_metadata_changed() { Q_EMIT metadata_changed_requested(); }
    // Shows a modal warning box titled "Warning".
    void show_warning(const QString& text);

Q_SIGNALS:
    void content_changed(const QString& text);
    void delete_turn_requested(int turn_index);
    void delete_msg_requested(int msg_index);
    void add_turn_requested(int position);
    void add_system_requested(int position);
    void edit_msg_requested(int msg_index);
    void edit_json_requested(int msg_index);
    void inline_save_requested(int msg_index, const QString& text);
    void inline_cancel_requested(int msg_index);
    void metadata_save_requested(const QString& text);
    void metadata_cancel_requested();
    void metadata_changed_requested();
    // Emitted before the warning box opens (lets tests and logs see page warnings).
    void warning_shown(const QString& text);
};

}  // namespace kestrune
