#pragma once

// The chat view's editing operations as pure functions over a line's text: each takes
// the current line text and returns the text the viewer writes after the edit, or a
// refusal carrying the warning the viewer shows. Nothing is asked and nothing is
// written to disk here; the viewer and `kestrune-cli edit` both call these, so the two
// can never disagree about what an edit does.
//
// Indices are checked: an index outside the conversation is a refusal, never a crash.

#include "model/conversation_model_conversation.h"
#include "model/conversation_model_message.h"
#include "model/conversation_model_roles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// How the dataset reads its lines: the same values loading uses, so that an edit sees
// the message kinds and turns the user sees.
struct EditContext {
    RoleConfig role_config = DEFAULT_ROLE_CONFIG;
    double initial_incomplete = 1.0;
    double final_unfinished = 0.5;
    std::int64_t line_index = 0;
};

struct EditResult {
    // The new line text; empty when the edit was refused.
    std::optional<std::string> line;
    // The title of the viewer's warning box ("Invalid Edit", ...) and its text.
    std::string refusal_title;
    std::string refusal;

    bool ok() const noexcept { return line.has_value(); }
    static EditResult done(std::string line);
    static EditResult refused(std::string title, std::string text);
};

// The line text of a record as the chat view writes it: `to_dict` written on one line,
// ", " and ": " separators, non-ASCII as itself, no line feed.
std::string conversation_line_text(const Conversation& conversation);

// Whether a message is edited as its whole JSON object (the inline JSON editor) rather
// than as text.
bool is_structured_message(const MessageObject& message);

// The message position at which turn `turn_position` starts (0 before the first turn,
// the message count past the last): new messages always go between turns.
std::size_t message_insert_position(const std::vector<MessageObject>& messages, const RoleConfig& role_config,
                                    std::int64_t turn_position);

// Removes all messages of turn `turn_index` (0-based, as the chat page numbers turns).
EditResult delete_turn(std::string_view line, std::int64_t turn_index, const EditContext& context);
// Removes message `message_index`; only a system message may be removed on its own.
EditResult delete_system_message(std::string_view line, std::int64_t message_index, const EditContext& context);
// Inserts an empty user message and an empty assistant message before turn `turn_position`.
EditResult add_turn(std::string_view line, std::int64_t turn_position, const EditContext& context);
// Inserts an empty system message before turn `turn_position`.
EditResult add_system_message(std::string_view line, std::int64_t turn_position, const EditContext& context);
// The inline text editor's Ok: a plain message's text becomes `text`. A content that is
// JSON text is edited in its stored form (the typed text replaces the content's slice of
// the line, escapes included), as the editor shows it.
EditResult set_message_text(std::string_view line, std::int64_t message_index, std::string_view text,
                            const EditContext& context);
// The inline JSON editor's Ok. A structured message is replaced by the object `json_text`
// (which must be a JSON object); a plain message gets `json_text` as its content, which
// stays text when it was text.
EditResult set_message_json(std::string_view line, std::int64_t message_index, std::string_view json_text,
                            const EditContext& context);
// The document the metadata editor opens with: the root properties in line order, then
// `metadata` as the line holds it, left out only when the line has none or an empty
// object. Written on one line (", " and ": " separators).
std::string metadata_document(const Conversation& conversation);
// The metadata editor's document: its `metadata` member becomes the line's metadata, kept
// whatever its type (a missing one removes it), its other non-structural members the root
// properties. Structural members of the document are dropped; the conversation keeps its own.
EditResult set_metadata(std::string_view line, std::string_view document, const EditContext& context);
// The raw editor: the line becomes `text` exactly, its line ending aside.
EditResult set_line(std::string_view line, std::string_view text);

}  // namespace kestrune
