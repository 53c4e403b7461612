#pragma once

// The conversation data model: line layouts, role configuration, message objects,
// turns and the conversation record.

#include "model/conversation_model_conversation.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_message.h"
#include "model/conversation_model_roles.h"
#include "model/conversation_model_sharegpt.h"
#include "model/conversation_model_turns.h"
