// The scripts' dialog event; see dialog_script_event.h.
#include "script/dialog_script_event.h"

#include "pbx/account/account_names.h"
#include "script/script_calls.h"
#include "script/script_natives.h"

bool script_wants_dialog_state()
{
    return script_event_wanted("dialog");
}

void emit_dialog_state(int domain, int account, const dialog_list& list)
{
    // Presence changes often: nothing is built while no script listens.
    if (!script_event_wanted("dialog"))
        return;
    script_value state = script_value::array();
    for (const dialog_info& d : list.dialogs) {
        script_value item = script_value::object();
        item.set("id", d.id)
            .set("cid", d.cid)
            .set("dir", d.dir)
            .set("state", str(dialog_state_word(d.state)))
            .set("user", get_account_name(d.user))
            .set("local-display", d.local.display)
            .set("local-identity", d.local.identity)
            .set("local-target", d.local.target)
            .set("local-tag", d.local.tag)
            .set("remote-display", d.remote.display)
            .set("remote-identity", d.remote.identity)
            .set("remote-target", d.remote.target)
            .set("remote-tag", d.remote.tag)
            .set("rendering", script_value::boolean(d.rendering))
            .set("resume", script_value::boolean(d.resume));
        state.push(item);
    }
    script_value data = script_value::object();
    data.set("version", script_value::number(list.version))
        .set("domain", get_domain_name(domain))
        .set("user", get_account_name(account))
        .set("state", state);
    run_script_entry(entry_dialog_state, {script_value::text("dialog"), data});
}
