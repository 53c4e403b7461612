// Chat page contract: pages for a table of conversations are loaded into a web view and
// their DOM is queried; plus the fragment operations and hostile dataset text.

#include "model/conversation_model_conversation.h"
#include "theme/theme_manager.h"
#include "viewer/chat_renderer.h"
#include "viewer/conversation_bridge.h"

#include "json/json_reader.h"
#include "json/json_writer.h"

#include <QWebChannel>

#include "web_probe.h"

using namespace kestrune;
using namespace kestrune_test;

namespace {

// A table line that is not JSON is a mistake in the test itself, so the run is aborted with the
// offending text. The explicit move is needed to avoid a copy, because the conversation sits
// inside an optional.
Conversation conversation_of(const QByteArray& line)
{
    std::optional<Conversation> c = Conversation::from_json(line.toStdString(), 0);
    if (!c) {
        qFatal("test line is not JSON: %s", line.constData());
    }
    return std::move(*c);
}

// The outcome of the parse is not examined, so pass only literals known to be valid JSON.
json::Value parse(const char* text)
{
    return json::parse(text).value;
}

}  // namespace

// One web view is shared by the tests that need a page. Each of them loads its own HTML before
// querying, and whatever a test attaches to the view has to be detached again, as
// hostile_text_never_runs() does with its channel.
class TestChatRenderer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        view = new QWebEngineView();
        view->resize(1000, 800);
    }
    // Deleted here and not left to a destructor, so that the view goes while the application
    // object still exists.
    void cleanupTestCase() { delete view; }

    void dom_contract_data();
    void dom_contract();
    void escaping_of_fragments();
    void thinking_tags();
    void inline_tool_key_values_data();
    void inline_tool_key_values();
    void tool_result_titles_data();
    void tool_result_titles();
    void scalar_forms_data();
    void scalar_forms();
    void stylesheet_follows_theme();
    void hostile_text_never_runs();

private:
    QWebEngineView* view = nullptr;
};

// Each row gives a dataset line, an optional validation failure, a script and the text that the
// script must produce. The script may hold several statements; the value of the last one is the
// result. An empty failure path means that there is no failure, and an offset of -1 means that the
// failure has no position.
void TestChatRenderer::dom_contract_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("failure_path");
    QTest::addColumn<int>("failure_offset");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");

    const QString none;
    // Five messages forming three turns: the system message alone, then two pairs of a user
    // message and its answer.
    const QByteArray basic = R"({"messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Hi"},)"
                             R"({"role":"assistant","content":"Hello!"},{"role":"user","content":"Bye"},)"
                             R"({"role":"assistant","content":"Ciao"}]})";

    QTest::newRow("empty conversation holds only the first insertion line")
        << QByteArray(R"({"messages":[]})") << none << -1
        << "var c = document.getElementById('chat-container'); c.children.length + ':' + c.firstElementChild.className + ':' + document.querySelectorAll('.turn-container').length"
        << "2:insertion-line first-line:0";
    // A list of lists parses as JSON but yields no messages, so the page has to explain itself
    // instead of looking like an empty conversation.
    QTest::newRow("a line without messages in a layout we read says so")
        << QByteArray(R"({"messages":[[{"role":"user","content":"a"}],[{"role":"user","content":"b"}]]})") << none << -1
        << "document.querySelector('.empty-hint').textContent"
        << "No messages in a layout Kestrune reads; see the TEXT or JSON tab";
    // The call and the result are JSON text inside strings, hence the doubled escapes. They count
    // as assistant bubbles along with the closing answer, which makes three. Zero table headings
    // means that no message fell back to the generic block view, which puts its title in a
    // heading.
    QTest::newRow("ShareGPT messages are bubbles, calls and results")
        << QByteArray(R"({"conversations":[{"from":"user","value":"Weather <b>?</b>"},{"from":"function_call","value":"{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Oslo\"}}"},{"from":"observation","value":"{\"temp\": -3}"},{"from":"gpt","value":"Cold."}]})")
        << none << -1
        << "document.querySelector('.user-bubble .message-content').textContent.trim() + '|' + document.querySelector('.tool-call-header').textContent + '|' + document.querySelector('.tool-result-block .json-key').textContent + '|' + document.querySelectorAll('.assistant-bubble').length + '|' + document.querySelectorAll('.json-table th').length"
        << "Weather <b>?</b>|🛠️ Call: get_weather|temp|3|0";
    // These blocks keep their payload under "value" whatever their type is. The final 0 again
    // shows that all of them were recognised, and the caption shows that angle brackets in a path
    // stay text.
    QTest::newRow("blocks with value: text, reasoning, tool call and an image caption")
        << QByteArray(R"({"messages":[{"role":"user","content":[{"type":"image_url","value":"path/<1>.jpg"},{"type":"text","value":"What is it?"}]},{"role":"assistant","content":[{"type":"reasoning","value":"Looks like a cat"},{"type":"tool_call","value":"{\"name\": \"zoom\", \"arguments\": {\"x\": 2}}"},{"type":"text","value":"A cat"}]}]})")
        << none << -1
        << "var u = document.getElementById('msg-content-0'); var a = document.getElementById('msg-content-1'); u.querySelector('.media-caption').textContent + '|' + u.textContent.includes('What is it?') + '|' + a.querySelector('.thinking-block').textContent.includes('Looks like a cat') + '|' + a.querySelector('.tool-call-header').textContent + '|' + a.textContent.includes('A cat') + '|' + document.querySelectorAll('.json-table th').length"
        << "🖼️ image_url: path/<1>.jpg|true|true|🛠️ Call: zoom|true|0";
    // The handlers test bridge first because it stays null until the web channel has connected, so
    // an early click does nothing.
    QTest::newRow("first insertion line buttons")
        << QByteArray(R"({"messages":[]})") << none << -1
        << "Array.from(document.querySelectorAll('.first-line .insert-btn')).map(b => b.textContent + '=' + b.getAttribute('onclick')).join('|')"
        << "+ Add Turn=if (bridge) { bridge.add_turn(0); }|+ Add System=if (bridge) { bridge.add_system(0); }";
    // The page checks both names, so a resource that fails to load is noticed here and not when
    // somebody first opens the JSON editor.
    QTest::newRow("the JSON tree editor module loads from the resource folder")
        << QByteArray(R"({"messages":[]})") << none << -1
        << "typeof window.JSONEditor + ':' + typeof window.createJSONEditor"
        << "function:function";
    // A turn made up of a leading system message has no delete-turn button; the message has its
    // own delete button instead.
    QTest::newRow("lone system message: one system turn without delete control")
        << QByteArray(R"({"messages":[{"role":"system","content":"Rules"}]})") << none << -1
        << "var t = document.querySelectorAll('.turn-container'); t.length + ':' + t[0].className + ':' + t[0].dataset.turnIndex + ':' + t[0].querySelectorAll('.delete-turn, .turn-controls').length"
        << "1:turn-container system-turn:0:0";
    // The number passed is the place where the new turn will go: 0 from the line above everything
    // and 1 from the line after turn 0.
    QTest::newRow("lone system message: insertion line after it calls with 1")
        << QByteArray(R"({"messages":[{"role":"system","content":"Rules"}]})") << none << -1
        << "Array.from(document.querySelectorAll('.turn-container > .insertion-line .insert-btn')).map(b => b.getAttribute('onclick')).join('|')"
        << "if (bridge) { bridge.add_turn(1); }|if (bridge) { bridge.add_system(1); }";
    // The role is written in capitals in the data, so this also shows that roles are matched
    // without regard to case.
    QTest::newRow("system message details and summary")
        << QByteArray(R"({"messages":[{"role":"SYSTEM","content":"Rules"}]})") << none << -1
        << "var d = document.querySelector('details.system-message'); d.open + ':' + d.dataset.msgIndex + ':' + d.querySelector('summary').textContent + ':' + d.querySelector('.message-content').id"
        << "true:0:System Message:msg-content-0";
    QTest::newRow("system message controls")
        << QByteArray(R"({"messages":[{"role":"system","content":"Rules"}]})") << none << -1
        << "Array.from(document.querySelectorAll('.msg-controls button')).map(b => b.className + '/' + b.title + '/' + b.textContent).join('|') + ':' + document.querySelector('.delete-msg').getAttribute('onclick')"
        << "msg-btn edit-msg/Edit message/✏️|msg-btn delete-msg/Delete message/🗑️:if (bridge) { bridge.delete_message(0); }";
    // A leading system message is a turn of its own, and after that each user message starts a new
    // one. Message indices run on across turns, which is what lets the bridge find a message
    // without knowing its turn.
    QTest::newRow("turns, indices and message indices")
        << basic << none << -1
        << "Array.from(document.querySelectorAll('.turn-container')).map(t => t.dataset.turnIndex + '[' + Array.from(t.querySelectorAll('[data-msg-index]')).map(e => e.dataset.msgIndex).join(',') + ']').join(' ')"
        << "0[0] 1[1,2] 2[3,4]";
    // The dash marks a turn without a delete button. The other buttons pass the turn's index, not
    // the index of its first message.
    QTest::newRow("turn classes and delete-turn calls")
        << basic << none << -1
        << "Array.from(document.querySelectorAll('.turn-container')).map(t => t.className.replace('turn-container ', '') + '/' + (t.querySelector('.delete-turn') ? t.querySelector('.delete-turn').getAttribute('onclick') : '-')).join('|')"
        << "system-turn/-|user-assistant-turn/if (bridge) { bridge.delete_turn(1); }|user-assistant-turn/if (bridge) { bridge.delete_turn(2); }";
    QTest::newRow("delete-turn button texts")
        << basic << none << -1
        << "var b = document.querySelector('.delete-turn'); b.className + '/' + b.title + '/' + b.textContent"
        << "turn-btn delete-turn/Delete entire turn/🗑️ Delete Turn";
    QTest::newRow("bubbles and wrappers")
        << basic << none << -1
        << "Array.from(document.querySelectorAll('.message-wrapper')).map(w => w.className.replace('message-wrapper ', '') + '>' + w.querySelector('.role-label').textContent + '>' + w.querySelector('.bubble').className).join('|')"
        << "user-wrapper>User>bubble user-bubble|assistant-wrapper>Assistant>bubble assistant-bubble|user-wrapper>User>bubble user-bubble|assistant-wrapper>Assistant>bubble assistant-bubble";
    // User and assistant messages can't be deleted one at a time, only together with their turn,
    // so the edit button is the single control on a bubble.
    QTest::newRow("bubble has only an edit button")
        << basic << none << -1
        << "var c = document.querySelector('.bubble[data-msg-index=\"2\"] .bubble-controls'); c.children.length + '/' + c.firstElementChild.className + '/' + c.firstElementChild.title"
        << "1/msg-btn edit-msg/Edit text";
    // The inline editors find their place in the page by these ids, so they have to follow the
    // message index without gaps.
    QTest::newRow("ids of message content blocks")
        << basic << none << -1
        << "Array.from(document.querySelectorAll('.message-content')).map(e => e.id).join(',')"
        << "msg-content-0,msg-content-1,msg-content-2,msg-content-3,msg-content-4";
    // A system message that comes after a user message joins the running turn and does not start
    // one. The turn then keeps its delete button, unlike a turn that is only a system message.
    QTest::newRow("system message inside a turn keeps the delete control")
        << QByteArray(R"({"messages":[{"role":"user","content":"Q"},{"role":"system","content":"note"},{"role":"assistant","content":"A"}]})")
        << none << -1
        << "var t = document.querySelectorAll('.turn-container'); t.length + ':' + t[0].className + ':' + t[0].querySelectorAll('.system-message').length + ':' + t[0].querySelectorAll('.delete-turn').length"
        << "1:turn-container user-assistant-turn:1:1";
    // A name is added in brackets after the role and is escaped like other data. An unknown role
    // is still shown, but flagged through its class and its label.
    QTest::newRow("role label with name and unrecognised role")
        << QByteArray(R"({"messages":[{"role":"user","name":"Ann <b>","content":"x"},{"role":"wizard","content":"y"}]})")
        << none << -1
        << "Array.from(document.querySelectorAll('.role-label')).map(l => l.className + '=' + l.textContent).join('|')"
        << "role-label=User (Ann <b>)|role-label unrecognized-role=Wizard (Unrecognized)";
    // The offset counts from zero, so 2 in "abcdef" is the c.
    QTest::newRow("error mark inside the text")
        << QByteArray(R"({"messages":[{"role":"user","content":"abcdef"}]})") << "messages.0.content" << 2
        << "var e = document.querySelectorAll('.validation-char-error'); e.length + ':' + e[0].textContent"
        << "1:c";
    // The text is 3 + 14 + 8 = 25 characters long, so offset 25 lies just past the last one and
    // there is no character to mark. The J delimiter is needed because the content has a closing
    // bracket followed by a quote, which would end a plain raw string.
    QTest::newRow("error mark at the end of the text is not drawn, tool calls still parsed")
        << QByteArray(R"J({"messages":[{"role":"assistant","content":"run<|python_tag|>print(1)"}]})J") << "messages.0.content" << 25
        << "document.querySelectorAll('.validation-char-error').length + ':' + document.querySelector('.tool-call-header').textContent"
        << "0:💻 Python Interpreter Call";
    // Each é takes two bytes in UTF-8, so byte 2 would be the second é, while code point 2 is the
    // x.
    QTest::newRow("error mark counts code points, not bytes")
        << QByteArray(R"({"messages":[{"role":"user","content":"ééxé"}]})") << "messages.0.content" << 2
        << "document.querySelector('.validation-char-error').textContent" << "x";
    // The first mark in the page belongs to message 1, which shows that message 0, earlier in the
    // page, was left without one.
    QTest::newRow("failure on another message marks nothing")
        << QByteArray(R"({"messages":[{"role":"user","content":"abc"},{"role":"assistant","content":"def"}]})") << "messages.1.content" << 0
        << "document.querySelector('.validation-char-error').closest('[data-msg-index]').dataset.msgIndex" << "1";
    // Chat-format failures point at other parts of a message: the mark goes on the
    // first character of the message's text.
    const QString mark_at = QStringLiteral(
        "var e = document.querySelectorAll('.validation-char-error'); e.length + ':' + (e.length ? e[0].textContent + ':' + e[0].closest('[data-msg-index]').dataset.msgIndex : '')");
    QTest::newRow("chat format: unknown role")
        << QByteArray(R"({"messages":[{"role":"user","content":"abc"},{"role":"wizard","content":"def"}]})")
        << "messages.1.role" << -1 << mark_at << "1:d:1";
    QTest::newRow("chat format: tool call id")
        << QByteArray(R"({"messages":[{"role":"user","content":"Book"},{"role":"assistant","content":"On it","tool_calls":[{"id":"call_7","type":"function","function":{"name":"book","arguments":"{}"}}]},{"role":"user","content":"Well?"}]})")
        << "messages.1.tool_calls.0.id" << -1 << mark_at << "1:O:1";
    // The path goes several levels into the message, but it is the message index that decides
    // where the mark goes: the O of "On it".
    QTest::newRow("chat format: tool call arguments")
        << QByteArray(R"({"messages":[{"role":"user","content":"Book"},{"role":"assistant","content":"On it","tool_calls":[{"id":"call_7","type":"function","function":{"name":"book","arguments":"{}"}}]}]})")
        << "messages.1.tool_calls.0.function.arguments" << -1 << mark_at << "1:O:1";
    // The content is two spaces, and the first of them is marked, so even text that looks blank
    // has a visible place for the failure.
    QTest::newRow("chat format: empty text without a position")
        << QByteArray(R"({"messages":[{"role":"user","content":"  "},{"role":"assistant","content":"ok"}]})")
        << "messages.0.content" << -1 << mark_at << "1: :0";
    // ShareGPT paths start with "conversations" and end in "from", and they must lead to the
    // message just as "messages" and "role" do.
    QTest::newRow("chat format: ShareGPT speaker")
        << QByteArray(R"({"conversations":[{"from":"human","value":"hi"},{"from":"narrator","value":"Night falls"}]})")
        << "conversations.1.from" << -1 << mark_at << "1:N:1";
    // When the line itself is an array, the path is the bare index. The marked character takes
    // several bytes, so marking one byte would break it.
    QTest::newRow("chat format: message of an array line")
        << QByteArray(R"([{"role":"user","content":"你好"},{"role":"assistant","content":"こんにちは"}])")
        << "1" << -1 << mark_at << "1:こ:1";
    // "messages.10" begins with the text "messages.1". Comparing plain prefixes would put the mark
    // on message 1, so the index has to be compared whole.
    QTest::newRow("chat format: message ten is not message one")
        << QByteArray(R"({"messages":[{"role":"user","content":"abc"},{"role":"assistant","content":"def"}]})")
        << "messages.10.role" << -1 << mark_at << "0:";
    // No failure is passed in; the renderer itself finds that the content looks like JSON and does
    // not parse. It shows the text as written in the line, escapes included, and marks the brace
    // after the trailing comma.
    QTest::newRow("broken JSON content is shown from the line with escapes")
        << QByteArray(R"({"messages":[{"role":"user","content":"{\"a\": 1,}"}]})") << none << -1
        << "var c = document.getElementById('msg-content-0'); c.textContent.trim() + ':' + c.querySelector('.validation-char-error').textContent"
        << "{\\\"a\\\": 1,}:}";
    // Real tags turn into a block, while the same tags written in the data as entities stay
    // visible text. The newline inside the reasoning becomes a line break.
    QTest::newRow("reasoning tags become a thinking block; escaped tags stay text")
        << QByteArray(R"({"messages":[{"role":"assistant","content":"&lt;think&gt;no&lt;/think&gt; <think>yes\nmore</think> tail"}]})")
        << none << -1
        << "var b = document.querySelectorAll('.thinking-block'); b.length + ':' + b[0].querySelector('.thinking-header').textContent + ':' + b[0].querySelector('.thinking-body').innerHTML + ':' + document.getElementById('msg-content-0').textContent.includes('&lt;think&gt;no&lt;/think&gt;')"
        << "1:🧠 Thinking:yes<br>more:true";
    // Reasoning kept in a separate member gives the same kind of block as tags inside the content.
    QTest::newRow("reasoning in its own key")
        << QByteArray(R"({"messages":[{"role":"assistant","reasoning_content":"step 1\nstep 2","content":"done"}]})")
        << none << -1
        << "document.querySelector('.thinking-body').innerHTML + ':' + document.querySelectorAll('.thinking-block').length"
        << "step 1<br>step 2:1";
    // Without a closing tag nothing is hidden in a block, so a truncated answer can still be read
    // in full.
    QTest::newRow("unclosed reasoning tag stays visible")
        << QByteArray(R"({"messages":[{"role":"assistant","content":"<think>open"}]})") << none << -1
        << "document.querySelectorAll('.thinking-block').length + ':' + document.getElementById('msg-content-0').textContent"
        << "0:<think>open";
    // The keys and values are trimmed, so "limit= 5 " becomes limit and 5. The top margin sets the
    // block apart from the text before it.
    QTest::newRow("inline tool block with key=value lines")
        << QByteArray(R"({"messages":[{"role":"assistant","content":"Let me run it.<|python_tag|>  query=weather\nlimit= 5 "}]})")
        << none << -1
        << "Array.from(document.querySelectorAll('.tool-call-block .json-key')).map(k => k.textContent + '=' + k.nextElementSibling.textContent).join(',') + ':' + document.querySelector('.tool-call-block').style.marginTop"
        << "query=weather,limit=5:8px";
    // The second entry of tool_calls is the number 7, not an object. It is skipped without
    // disturbing the call beside it, so one block is drawn.
    QTest::newRow("OpenAI tool calls with JSON arguments")
        << QByteArray(R"({"messages":[{"role":"user","content":"w?"},{"role":"assistant","content":"","tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_weather","arguments":"{\"city\": \"Oslo\"}"}},7]}]})")
        << none << -1
        << "var b = document.querySelectorAll('.tool-call-block'); b.length + ':' + b[0].querySelector('.tool-call-header').textContent + ':' + b[0].querySelector('.json-key').textContent + '=' + b[0].querySelector('.json-value').textContent"
        << "1:🛠️ Call: get_weather (ID: call_1):city=Oslo";
    // The name and arguments sit directly on the call, without a "function" object around them.
    // Arguments that don't parse are shown as they are, so nothing is lost.
    QTest::newRow("tool call arguments that are not JSON are preformatted")
        << QByteArray(R"({"messages":[{"role":"user","content":"w?"},{"role":"assistant","content":"","tool_calls":[{"name":"f","arguments":"{broken <x>"}]}]})")
        << none << -1
        << "var p = document.querySelector('.tool-call-body pre'); p.textContent + ':' + document.querySelector('.tool-call-header').textContent"
        << "{broken <x>:🛠️ Call: f";
    QTest::newRow("tool result message with name and id")
        << QByteArray(R"({"messages":[{"role":"user","content":"w?"},{"role":"assistant","content":"","tool_calls":[{"id":"call_1","function":{"name":"search","arguments":"{}"}}]},{"role":"tool","tool_call_id":"call_1","name":"search","content":"{\"temp\": 21}"}]})")
        << none << -1
        << "var r = document.querySelector('.tool-result-block'); r.querySelector('.tool-result-header').textContent + ':' + r.querySelector('.json-key').textContent"
        << "📥 Tool Result (search, ID: call_1):temp";
    // The separator goes between "one" and "two". The tool block between "two" and "three" already
    // divides them, so none is added there.
    QTest::newRow("multipart: separator only between consecutive text parts")
        << QByteArray(R"({"messages":[{"role":"user","content":[{"type":"text","text":"one"},{"type":"text","text":"two"},{"type":"tool_use","id":"t1","name":"calc","input":{"x":1}},{"type":"text","text":"three"}]}]})")
        << none << -1
        << "var c = document.getElementById('msg-content-0'); c.querySelectorAll('.text-part-separator').length + ':' + Array.from(c.children).map(e => e.className || 'div').join(',')"
        << "1:div,text-part-separator,div,tool-call-block,div";
    // A block of unknown type is titled with that type, an object without a type gets the bare
    // title, and a plain string in the list is shown as text.
    QTest::newRow("multipart: tool_result and unknown block kinds")
        << QByteArray(R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"t9","content":"plain out"},{"type":"image","url":"x.png"},{"foo":1},"bare"]}]})")
        << none << -1
        << "var c = document.getElementById('msg-content-0'); c.querySelector('.tool-result-header').textContent + ':' + Array.from(c.querySelectorAll('.json-table th')).map(t => t.textContent).join(',') + ':' + c.textContent.includes('bare')"
        << "📥 Tool Result (ID: t9):📦 Block: image,📦 Block:true";
    // In the Gemini layout, calls and results are parts inside a message, and they end up in the
    // same blocks as the other layouts.
    QTest::newRow("Gemini parts with function call and response")
        << QByteArray(R"({"contents":[{"role":"user","parts":[{"text":"hi"}]},{"role":"model","parts":[{"function_call":{"name":"lookup","args":{"q":"x"}}}]},{"role":"user","parts":[{"function_response":{"name":"lookup","response":{"ok":true}}}]}]})")
        << none << -1
        << "Array.from(document.querySelectorAll('.tool-call-header, .tool-result-header')).map(h => h.textContent).join('|') + ':' + document.querySelector('.tool-result-block .json-value').textContent"
        << "🛠️ Call: lookup|📥 Tool Result (lookup):true";
    // An object in the content becomes rows of key and value. Empty lists and objects are written
    // as [] and {} so that their rows don't look blank.
    QTest::newRow("JSON content renders as a table in a wrapper with the index")
        << QByteArray(R"({"messages":[{"role":"user","content":"q"},{"role":"assistant","content":"{\"answer\": 42, \"tags\": [], \"meta\": {}}"}]})")
        << none << -1
        << "var w = document.querySelector('.json-block-wrapper'); w.dataset.msgIndex + ':' + Array.from(w.querySelectorAll('td')).map(t => t.textContent).join(',')"
        << "1:answer,42,tags,[],meta,{}";
    // The columns are the union of all keys in order of first appearance: a and b from the first
    // object, then c from the second. A missing key leaves an empty cell, so the rows read 1/2/
    // and /3/<i>. The border colour is the light theme's #e0e0e0.
    QTest::newRow("data grid with differing keys")
        << QByteArray(R"({"messages":[{"role":"user","content":"q"},{"role":"assistant","content":"","tool_calls":[{"name":"put","arguments":"[{\"a\": 1, \"b\": 2}, {\"b\": 3, \"c\": \"<i>\"}]"}]}]})")
        << none << -1
        << "var g = document.querySelector('.tool-call-body table'); Array.from(g.querySelectorAll('th')).map(t => t.textContent).join(',') + ':' + Array.from(g.querySelectorAll('tbody tr')).map(r => Array.from(r.children).map(c => c.textContent).join('/')).join(';') + ':' + getComputedStyle(g.querySelector('th')).borderBottomColor"
        << "a,b,c:1/2/;/3/<i>:rgb(224, 224, 224)";
    // The content is one string, but it holds a JSON list of text parts and is drawn as if the
    // list had been given directly. The separator carries no text, so the result reads "ab".
    QTest::newRow("content holding a JSON array is shown as parts")
        << QByteArray(R"({"messages":[{"role":"user","content":"[{\"type\": \"text\", \"text\": \"a\"}, {\"type\": \"text\", \"text\": \"b\"}]"}]})")
        << none << -1
        << "document.getElementById('msg-content-0').querySelectorAll('.text-part-separator').length + ':' + document.getElementById('msg-content-0').textContent"
        << "1:ab";
    // A list of objects doesn't fit in a value cell, so it takes a row across both columns, with
    // its key as the title and its own grid below.
    QTest::newRow("member holding a list of objects gets a titled grid")
        << QByteArray(R"({"messages":[{"role":"user","content":"q"},{"role":"assistant","content":"{\"rows\": [{\"k\": 1}]}"}]})")
        << none << -1
        << "var td = document.querySelector('.json-table td[colspan=\"2\"]'); td.firstElementChild.textContent + ':' + td.querySelectorAll('table th').length"
        << "📂 rows:1";
    // With null content, the action object is what the message has to show, and it gets a table
    // under its own title.
    QTest::newRow("action message")
        << QByteArray(R"({"messages":[{"role":"user","content":"go"},{"role":"assistant","content":null,"action":{"type":"click","x":3}}]})")
        << none << -1
        << "var w = document.querySelector('.json-block-wrapper[data-msg-index]'); w.dataset.msgIndex + ':' + w.querySelector('th').textContent"
        << "1:🎬 Action";
}

void TestChatRenderer::dom_contract()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, failure_path);
    QFETCH(int, failure_offset);
    QFETCH(QString, script);
    QFETCH(QString, expected);

    const Conversation conversation = conversation_of(line);
    FailureMap failures;
    if (!failure_path.isEmpty()) {
        // The path is given twice: once as the key of the entry and once inside the record.
        failures.push_back({failure_path.toStdString(), FailureRecord{failure_path.toStdString(), failure_offset}});
    }
    const QString html = ChatRenderer::get_html(conversation, LightTheme, &failures);
    QVERIFY(load_html(view->page(), html));
    // Writing the script as a JSON string gives a valid JavaScript literal whatever quotes it
    // contains. Passing it to eval returns the value of its last statement, and String() turns
    // numbers and booleans into text for the comparison.
    const QVariant result = run_js(view->page(), QStringLiteral("(function () { return String(eval(%1)); })()")
                                                     .arg(QString::fromUtf8(json::to_inline(json::Value(script.toStdString())))));
    QCOMPARE(result.toString(), expected);
}

void TestChatRenderer::escaping_of_fragments()
{
    // The ampersand has to be replaced before the other characters or in the same pass, otherwise
    // the < would come out as &amp;lt;.
    QCOMPARE(ChatRenderer::escape_html("a&b<c>d\"e'f"), std::string("a&amp;b&lt;c&gt;d&quot;e&#x27;f"));
    // The line break is added after escaping, so it remains markup while the data's own < does
    // not.
    QCOMPARE(ChatRenderer::escape_with_breaks("x<\ny"), std::string("x&lt;<br>y"));
    // Puts markup in a key, in a value and in a nested list, because each of them is written to
    // the page at a different point.
    const std::string table = ChatRenderer::render_json(parse(R"({"<k>": "a & b", "n": [1, "<x>"]})"));
    QVERIFY(table.find("<k>") == std::string::npos);
    QVERIFY(table.find("&lt;k&gt;") != std::string::npos);
    QVERIFY(table.find("a &amp; b") != std::string::npos);
    QVERIFY(table.find("&lt;x&gt;") != std::string::npos);
    QCOMPARE(ChatRenderer::render_json(parse("{}")), std::string("{}"));
    QCOMPARE(ChatRenderer::render_json(parse("[]")), std::string("[]"));
    // A grid without columns is an empty string. That covers an empty list and also a list whose
    // objects have no keys.
    QVERIFY(ChatRenderer::_render_data_grid(parse("[]")).empty());
    QVERIFY(ChatRenderer::_render_data_grid(parse("[{}, {}]")).empty());
    // One object with keys and one without still make a list of objects, but a single number among
    // them does not, and neither does an empty list.
    QVERIFY(ChatRenderer::_is_list_of_dicts(parse(R"([{"a":1},{}])")));
    QVERIFY(!ChatRenderer::_is_list_of_dicts(parse(R"([{"a":1},2])")));
    QVERIFY(!ChatRenderer::_is_list_of_dicts(parse("[]")));
    const std::string call = ChatRenderer::render_tool_call_block("<f>", json::Value("x"), "<id>");
    QVERIFY(call.find("🛠️ Call: &lt;f&gt; (ID: &lt;id&gt;)") != std::string::npos);
    // The name is escaped but the second argument is inserted as finished HTML. Whoever calls this
    // with dataset text must escape it first.
    const std::string result = ChatRenderer::render_tool_result_block("<t>", "<b>kept</b>");
    QVERIFY(result.find("&lt;t&gt;") != std::string::npos);
    QVERIFY(result.find("<b>kept</b>") != std::string::npos);
}

void TestChatRenderer::thinking_tags()
{
    const std::string block_a = ChatRenderer::render_thinking_block("a");
    const std::string block_b = ChatRenderer::render_thinking_block("b");
    // The parser works on text that has already been escaped, so it looks for &lt;think&gt; and
    // not for real tags. Both tag names are recognised, and the text around the blocks is kept.
    QCOMPARE(ChatRenderer::_parse_thinking_blocks("x&lt;think&gt;a&lt;/think&gt;y&lt;thought&gt;b&lt;/thought&gt;z"),
             "x" + block_a + "y" + block_b + "z");
    // Mismatched names do not pair; the nearest closing tag of the same name ends a span.
    QCOMPARE(ChatRenderer::_parse_thinking_blocks("&lt;think&gt;a&lt;/thought&gt;"),
             std::string("&lt;think&gt;a&lt;/thought&gt;"));
    // The span runs from the first opening tag to the nearest closing one, and the second opening
    // tag stays inside it as text.
    QCOMPARE(ChatRenderer::_parse_thinking_blocks("&lt;think&gt;open &lt;think&gt;a&lt;/think&gt;"),
             ChatRenderer::render_thinking_block("open &lt;think&gt;a"));
    // Tags that the data itself wrote as entities have had their ampersand escaped by this stage,
    // so they no longer match. This is why escaping has to come before parsing.
    QCOMPARE(ChatRenderer::_parse_thinking_blocks("&amp;lt;think&amp;gt;a&amp;lt;/think&amp;gt;"),
             std::string("&amp;lt;think&amp;gt;a&amp;lt;/think&amp;gt;"));
}

// The key and value table is used only when every line has an equals sign, the keys differ and
// none of them contains a space. Anything else is shown preformatted, because a table would drop
// or misread part of it. Two lines with a=1 and a=2, for example, can't both be kept under one
// key.
void TestChatRenderer::inline_tool_key_values_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("as_table");
    QTest::newRow("a line without =") << "a=1\nb c" << false;
    QTest::newRow("repeated key") << "a=1\na=2" << false;
    QTest::newRow("trimmed keys and values") << "a=1\nb= x" << true;
    QTest::newRow("key with a space") << "my key=1" << false;
    QTest::newRow("JSON object") << "{\"a\": 1}" << true;
    QTest::newRow("plain code") << "print('hi')" << false;
}

void TestChatRenderer::inline_tool_key_values()
{
    QFETCH(QString, content);
    QFETCH(bool, as_table);
    InlineSegment segment{"tool_call", content.toStdString(), "python", "python_tag"};
    const std::string html = ChatRenderer::_render_inline_tool_block(segment);
    // The two forms exclude each other: a table without a pre element, or a pre element without a
    // table.
    QCOMPARE(html.find("json-table") != std::string::npos, as_table);
    QCOMPARE(html.find("<pre") != std::string::npos, !as_table);
    if (content == "a=1\nb= x") {
        QVERIFY(html.find("<td class=\"json-key\">b</td><td><span class=\"json-value\">x</span>") != std::string::npos);
    }
    // The text before the tag is only whitespace and produces no segment, so a single tool call
    // remains, with its code trimmed.
    const std::vector<InlineSegment> segments =
        ChatRenderer::_parse_inline_tool_calls(json::Value("  \n<|python_tag|>  \n code  "));
    QCOMPARE(segments.size(), std::size_t(1));
    QCOMPARE(segments[0].type, std::string("tool_call"));
    QCOMPARE(segments[0].content, std::string("code"));
    // For a segment that is not Python, the tag's name goes into the header, so it has to be
    // escaped there.
    InlineSegment named{"tool_call", "x", "other", "<n>"};
    QVERIFY(ChatRenderer::_render_inline_tool_block(named).find("🛠️ Tool Call (&lt;n&gt;)") != std::string::npos);
}

// The name and the id are each left out of the title when unknown, and the brackets disappear when
// both are. The id may be a number, may come under either of two member names, and may sit inside
// tool_results.
void TestChatRenderer::tool_result_titles_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("title");
    QTest::newRow("name and id") << QByteArray(R"({"role":"tool","name":"search","tool_call_id":"call_1","content":"x"})")
                                 << "📥 Tool Result (search, ID: call_1)";
    QTest::newRow("only a numeric id") << QByteArray(R"({"role":"tool","tool_use_id":7,"content":"x"})")
                                       << "📥 Tool Result (ID: 7)";
    QTest::newRow("nothing known") << QByteArray(R"({"role":"tool","content":"x"})") << "📥 Tool Result";
    // A message with the role ipython and no name uses its role as the name, whereas the plain
    // role "tool" adds nothing to the title.
    QTest::newRow("ipython role as name") << QByteArray(R"({"role":"ipython","content":"x"})")
                                          << "📥 Tool Result (ipython)";
    QTest::newRow("id from tool_results") << QByteArray(R"({"role":"tool","tool_results":{"tool_call_id":"r2"},"content":"x"})")
                                          << "📥 Tool Result (ID: r2)";
}

void TestChatRenderer::tool_result_titles()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, title);
    // The message under test follows a user message, and the query picks the first result header
    // in the page, so the leading message must not contain a result of its own.
    const Conversation conversation = conversation_of("{\"messages\":[{\"role\":\"user\",\"content\":\"q\"}," + message + "]}");
    const QString html = ChatRenderer::get_html(conversation, LightTheme);
    QVERIFY(load_html(view->page(), html));
    QCOMPARE(run_js(view->page(), "document.querySelector('.tool-result-header').textContent").toString(), title);
}

void TestChatRenderer::scalar_forms_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("html");
    QTest::newRow("integer") << QByteArray("12") << "<span class=\"json-value\">12</span>";
    // A number written with an exponent is treated as a floating-point value, so 1e3 is shown as
    // 1000.0 and not as the integer 1000.
    QTest::newRow("exponent keeps a fraction") << QByteArray("1e3") << "<span class=\"json-value\">1000.0</span>";
    QTest::newRow("fraction") << QByteArray("0.25") << "<span class=\"json-value\">0.25</span>";
    QTest::newRow("true") << QByteArray("true") << "<span class=\"json-value\">true</span>";
    QTest::newRow("null") << QByteArray("null") << "<span class=\"json-value\">null</span>";
    // Thirty digits don't fit in 64 bits. Every digit must still be shown, so the value may not
    // pass through a machine integer or a double.
    QTest::newRow("big integer") << QByteArray("123456789012345678901234567890")
                                 << "<span class=\"json-value\">123456789012345678901234567890</span>";
    QTest::newRow("string with markup") << QByteArray("\"<a href='x'>\"")
                                        << "<span class=\"json-value\">&lt;a href=&#x27;x&#x27;&gt;</span>";
}

void TestChatRenderer::scalar_forms()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, html);
    QCOMPARE(QString::fromStdString(ChatRenderer::render_json(json::parse(json.toStdString()).value)), html);
}

void TestChatRenderer::stylesheet_follows_theme()
{
    const QString light = ChatRenderer::get_css(LightTheme);
    const QString dark = ChatRenderer::get_css(DarkTheme);
    // The finished stylesheet may not contain an @ at all, which also means that adding a rule
    // such as @media or @keyframes would fail here.
    QVERIFY(!light.contains(QLatin1Char('@')));
    QVERIFY(!dark.contains(QLatin1Char('@')));
    QVERIFY(light.contains(QStringLiteral("--theme-border-color: #e0e0e0")));
    QVERIFY(dark.contains(QStringLiteral("--theme-border-color: #333333")));
    // The last two digits are the alpha value: hex 33 is 51 of 255, so the colour is 20 percent
    // opaque.
    QVERIFY(light.contains(QStringLiteral("background-color: #e0e0e033")));
    // #004b72 is the rgb(0, 75, 114) that the loaded dark page reports for the user bubble further
    // down.
    QVERIFY(dark.contains(QStringLiteral("background-color: #004b72")));
    // The error mark and the delete buttons have the same colours in both themes.
    for (const QString& css : {light, dark}) {
        QVERIFY(css.contains(QStringLiteral("background-color: #ff0000 !important")));
        QVERIFY(css.contains(QStringLiteral(".delete-turn, .delete-msg { background-color: #c0392b; }")));
    }

    // Computed colours in a loaded page.
    const Conversation conversation =
        conversation_of(R"({"messages":[{"role":"user","content":"Hi"},{"role":"assistant","content":"Yo"}]})");
    // Reading computed styles shows that the rules really apply to the elements, which searching
    // the stylesheet's text can't do. The last value, 0, means that the bubble's buttons start out
    // fully transparent.
    const QString script = QStringLiteral(
        "getComputedStyle(document.querySelector('.user-bubble')).backgroundColor + '|' + "
        "getComputedStyle(document.body).backgroundColor + '|' + "
        "getComputedStyle(document.querySelector('.bubble-controls')).opacity");
    QVERIFY(load_html(view->page(), ChatRenderer::get_html(conversation, LightTheme)));
    QCOMPARE(run_js(view->page(), script).toString(), QStringLiteral("rgb(225, 245, 254)|rgb(255, 255, 255)|0"));
    QVERIFY(load_html(view->page(), ChatRenderer::get_html(conversation, DarkTheme)));
    QCOMPARE(run_js(view->page(), script).toString(), QStringLiteral("rgb(0, 75, 114)|rgb(30, 30, 30)|0"));
}

void TestChatRenderer::hostile_text_never_runs()
{
    // Markup and script in every place a dataset puts text: content, name, role, keys,
    // tool names and ids, block types, reasoning.
    const QByteArray line = R"({"messages":[)"
        R"({"role":"user","name":"<img src=x onerror=\"bridge.delete_turn(0);window.pwned=1\">","content":"<img src=x onerror=\"window.pwned=1;bridge.delete_turn(0)\"></script><script>window.pwned=2</script> `${window.pwned=3}` <a href=\"javascript:window.pwned=4\">link</a>"},)"
        R"({"role":"assistant","reasoning_content":"<svg onload=\"window.pwned=5\">","content":"{\"<b onmouseover=x>\": \"</td></table><img src=y onerror=window.pwned=6>\"}","tool_calls":[{"id":"'); window.pwned=7; ('","function":{"name":"</div><script>window.pwned=8</script>","arguments":"${alert(1)}`"}}]},)"
        R"({"role":"<script>window.pwned=9</script>","content":[{"type":"<img src=z onerror=window.pwned=10>","x":1},{"type":"text","text":"<iframe src=javascript:window.pwned=11>"}]},)"
        R"({"role":"assistant","content":"<think><img src=q onerror=window.pwned=12></think>ok<|python_tag|>a=<b>1</b>"})"
        R"(]})";
    // Each payload would set window.pwned to its own number, so if the check below fails, the
    // value found tells which place let it through.
    const Conversation conversation = conversation_of(line);

    ConversationBridge bridge;
    QWebChannel channel;
    // The bridge is registered under the name that the page's scripts and button handlers use, and
    // the channel is set before the page loads so that the page can connect to it.
    channel.registerObject(QStringLiteral("bridge"), &bridge);
    view->page()->setWebChannel(&channel);
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    // The signals are listed from the class's own meta object, so a newly added one is watched
    // too. The second half of the condition leaves out inherited ones such as destroyed().
    for (int i = 0; i < bridge.metaObject()->methodCount(); ++i) {
        const QMetaMethod method = bridge.metaObject()->method(i);
        if (method.methodType() == QMetaMethod::Signal && method.enclosingMetaObject() == bridge.metaObject()) {
            // The leading "2" is the code that the SIGNAL() macro puts before a signature, which a
            // spy built from a string needs.
            spies.push_back(std::make_unique<QSignalSpy>(&bridge, QByteArray("2") + method.methodSignature()));
        }
    }
    // Makes sure that the loop found the signals at all, since a sum over no spies would be 0
    // whatever happened. Adding or removing a bridge signal means changing this number.
    QCOMPARE(spies.size(), std::size_t(13));
    auto bridge_calls = [&spies] {
        qsizetype calls = 0;
        for (const auto& spy : spies) {
            calls += spy->count();
        }
        return calls;
    };

    QVERIFY(load_html(view->page(), ChatRenderer::get_html(conversation, LightTheme)));
    // The channel connects; images that failed would have fired their handlers by now.
    QVERIFY(wait_for_js(view->page(), QStringLiteral("bridge !== null")));
    QTest::qWait(300);

    // An unset property reads as "undefined", so any other value means that some payload ran.
    QCOMPARE(run_js(view->page(), QStringLiteral("String(window.pwned)")).toString(), QStringLiteral("undefined"));
    // The container may not hold any element of these kinds. The renderer can't use them for its
    // own markup in there either, or this count would no longer be 0.
    QCOMPARE(run_js(view->page(),
                    QStringLiteral("document.querySelectorAll('#chat-container img, #chat-container svg, #chat-container iframe, "
                                   "#chat-container a, #chat-container b, #chat-container script').length"))
                 .toInt(),
             0);
    // Only the renderer's own scripts exist in the page.
    QCOMPARE(run_js(view->page(), QStringLiteral("document.scripts.length")).toInt(), 3);
    // Text content gives the data back with its entities resolved, so the checks below show that
    // each payload is visible word for word and was not stripped.
    const QString text = run_js(view->page(), QStringLiteral("document.getElementById('chat-container').textContent")).toString();
    QVERIFY(text.contains(QStringLiteral("<img src=x onerror=\"window.pwned=1;bridge.delete_turn(0)\"></script><script>window.pwned=2</script> `${window.pwned=3}`")));
    QVERIFY(text.contains(QStringLiteral("<a href=\"javascript:window.pwned=4\">link</a>")));
    QVERIFY(text.contains(QStringLiteral("(<img src=x onerror=\"bridge.delete_turn(0);window.pwned=1\">)")));
    QVERIFY(text.contains(QStringLiteral("<svg onload=\"window.pwned=5\">")));
    QVERIFY(text.contains(QStringLiteral("<b onmouseover=x>")));
    QVERIFY(text.contains(QStringLiteral("</div><script>window.pwned=8</script>")));
    QVERIFY(text.contains(QStringLiteral("'); window.pwned=7; ('")));
    QVERIFY(text.contains(QStringLiteral("${alert(1)}`")));
    QVERIFY(text.contains(QStringLiteral("📦 Block: <img src=z onerror=window.pwned=10>")));
    QVERIFY(text.contains(QStringLiteral("<iframe src=javascript:window.pwned=11>")));
    QVERIFY(text.contains(QStringLiteral("<img src=q onerror=window.pwned=12>")));
    // Every bridge call in the page is one of the renderer's buttons with an integer.
    const QString handlers = run_js(view->page(), QStringLiteral(
        "Array.from(document.querySelectorAll('[onclick]')).every(e => /^(if \\(bridge\\) \\{ bridge\\.(add_turn|add_system|delete_turn|delete_message)\\(\\d+\\); \\}|\\(function \\(\\) \\{ if \\(!bridge\\).*edit_message\\(\\d+\\); \\} \\}\\)\\(\\);)$/.test(e.getAttribute('onclick'))) + ':' + "
        "(document.querySelectorAll('[onclick]').length === document.querySelectorAll('button').length) + ':' + "
        "Array.from(document.querySelectorAll('*')).filter(e => Array.from(e.attributes).some(a => a.name.startsWith('on') && a.name !== 'onclick')).length")).toString();
    // The first part says that every click handler matches one of the known forms with a plain
    // integer. The second says that there are as many click handlers as buttons, and the third
    // that no element has any other kind of event attribute.
    QCOMPARE(handlers, QStringLiteral("true:true:0"));
    // Hovering and clicking the data's text calls nothing.
    QTest::mouseMove(view->focusProxy(), QPoint(300, 200));
    // Leaves time for a hover handler to run and for its call to cross the channel before the
    // calls are added up.
    QTest::qWait(100);
    QCOMPARE(bridge_calls(), 0);
    // The page's own buttons do reach the bridge, so the silence above means something.
    QSignalSpy add_turn(&bridge, &ConversationBridge::add_turn_requested);
    run_js(view->page(), QStringLiteral("document.querySelector('.first-line .insert-btn').click()"));
    // The signal may already have arrived while the script was being run, in which case waiting
    // for another one would time out. The count is therefore looked at first.
    QVERIFY(add_turn.count() == 1 || add_turn.wait(5000));
    // The first insertion line passes 0, so the number in the handler reaches the core unchanged.
    QCOMPARE(add_turn.takeFirst().at(0).toInt(), 0);
    // The view outlives this function but the channel and the bridge are local to it, so the page
    // has to let go of them before they are destroyed.
    view->page()->setWebChannel(nullptr);
}

int main(int argc, char** argv)
{
    return kestrune_test::run_web_test<TestChatRenderer>(argc, argv);
}

#include "tst_chat_renderer.moc"
