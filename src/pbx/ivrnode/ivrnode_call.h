#pragma once
// IVR nodes: an "ivrnodes" account whose calls the system answers. The
// node plays its prompt list item by item, collects the caller's keys and
// matches the collected input against its pattern rules; a result is
// dialled, hangs up, or runs the node's action items (settings, transfers,
// a SOAP "IVRInput" request whose answer routes the call or plays prompts).
//
// A call at a node is a "cobjs" row of type "ivrnode". For each event an
// ivrnode_call is built on the stack over the row, one method runs, and
// the destructor writes back the three columns it keeps ("is": the state,
// "i1": the collected input, "if": the prompts not yet played). A method
// that dials the call elsewhere sets call to 0, and then nothing is
// written.
//
// Control half (main or job thread), ctrl_run_mutex held; also the
// completion of the node's web request, which the HTTP client runs there.
#include <map>
#include <vector>

#include "core/str.h"

struct leg_response;
struct call_class;

class ivrnode_call {
public:
    // leg 0: the call's own primary leg ("leg" of the row).
    ivrnode_call(int call, int leg);
    ~ivrnode_call();
    ivrnode_call(const ivrnode_call&) = delete;
    ivrnode_call& operator=(const ivrnode_call&) = delete;

    void start();
    void on_input(const str& input);
    void on_eof();
    void on_timer(const str& name, const str& argument);
    void connect();
    void on_leg_ringing();
    // The call enters its talk phase and the node's announcement starts.
    void answer();
    void on_leg_failed(int code, const leg_response& response);
    void bye();
    bool play_next_prompt();
    void arm_timeout();
    bool initial_match(const str& text, const str& rules);
    str get_wavfile() const;

    // ---- actions and web answers
    void run_actions(const str& text, bool use_node_actions);
    void play_web_prompt(const str& prompts, const str& clear);

    str port;             // legs "id" of leg
    int call = 0;         // 0: handed on, nothing is written back
    int leg = 0;
    int node_account = 0; // cobjs "iu"
    int node = 0;         // the node's "ivrnodes" row
    str state;            // cobjs "is"
    str input;            // cobjs "i1"
    str remaining;        // cobjs "if"

private:
    str node_column(const str& column) const;
    int domain() const;
    void dial(const str& text);
    void send_ivr_input(const str& url, const str& text);

    str loaded_state;
    str loaded_input;
    str loaded_remaining;
};

// A parameter value of an action: form-decoded, then each "{name}"
// replaced by the variable's value (removed when there is none). One pass:
// text a variable inserts is not searched again.
str expand_action_value(const str& value, const std::map<str, str>& variables);

// Whether a prompt list that came from outside (a web answer) may be
// played for the node: only prompt words, the system's audio folders and
// the node's own recording. Logs and refuses anything else.
bool ivr_prompts_allowed(int node_account, const str& prompts);

// The SOAP answer of the node's "IVRInput" request. context: "<call row>
// <cobjs id> <node account>"; acted on only while the row still holds that
// call and the call is still at that node (rows are reused).
void ivrnode_web_answer(const str& context, int status, const str& body);

// The answer of the node's action-URL request. context: "<call row> <cobjs
// id> <node account>"; a status outside 2xx leaves the call at the node.
void ivrnode_url_callback(const str& context, int status, const str& body);
// The node's "acturl_regex" rules: each starts with its delimiter and runs
// past the delimiter's next occurrence to the next blank or tab.
std::vector<str> ivrnode_answer_rules(const str& text);

// A call from the node to a number, answered by the node when the callee
// picks up. ani: the calling number to present (the node itself when
// empty, or when it holds more than a dialled number's characters). A
// number that cannot be dialled hangs the new call up with 486; the answer
// is whether the call was placed.
bool click_to_node(const str& call_id, int node_account, const str& number, const str& ani);

// The registry row of the type "ivrnode" (call_objects.h).
call_class ivrnode_call_class();
