#include "web/control_call_recording.h"

#include <set>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/park/orbit_call.h"
#include "pbx/records/leg_snapshot.h"
#include "server/media_file_commands.h"
#include "media/port_lookup.h"
#include "server/recording_commands.h"

namespace {

namespace lg = col::legs;

// "rm" with "mute" added or taken away, its words in byte order.
str mute_flags(const str& flags, bool muted)
{
    std::set<str> words;
    for (int i = 0;; i++) {
        const str w = flags.word(i, str(" "));
        if (w.is_empty())
            break;
        words.insert(w);
    }
    if (muted)
        words.insert(str("mute"));
    else
        words.erase(str("mute"));
    str out;
    for (const str& w : words) {
        if (!out.is_empty())
            out.append_char(' ');
        out.append(w);
    }
    return out;
}

} // namespace

void control_call_recording(int account, const str& command)
{
    const int leg = find_connected_leg(account);
    const int domain = get_account_domain(account);
    if (leg == 0 || !tbl_legs.row_exists(leg))
        return;
    const str call_id = tbl_legs.get(leg, lg::id);
    if (command.equals("on") || command.equals("off")) {
        handle_record_request(call_id, command);
        PBX_LOG_DOMAIN(fac_app, 5, domain, "Turn recording %s, user %s", format_arg_str(command),
                       format_arg_str(get_account_name_addr(account)));
        return;
    }
    const bool abort = command.equals("abort");
    const bool mute = command.equals("mute");
    const bool unmute = command.equals("unmute");
    if (!abort && !mute && !unmute)
        return;
    const str name = get_account_name(account);
    for (int other : tbl_legs.find_all(lg::ref, tbl_legs.get(leg, lg::ref))) {
        if (abort) {
            std::vector<recording_info> recordings;
            parse_recordings_json(tbl_legs.get(other, lg::reci), recordings);
            if (!recordings.empty()) {
                // The recorder runs on the leg that lists the recording,
                // which need not be the user's own: stopped anywhere else,
                // it would go on recording the call and write the file
                // again after its deletion.
                set_call_recording(port_reference{tbl_legs.get(other, lg::id), str()}, str("tape"), str(), str(),
                                   false, str());
                for (const recording_info& r : recordings) {
                    PBX_LOG_DOMAIN(fac_app, 5, domain, "User %s aborted recording of %s", format_arg_str(name),
                                   format_arg_str(r.filename));
                    delete_media_file(domain, r.filename, false);
                }
            }
            tbl_legs.set(other, lg::reci, str(), save::now);
        } else {
            set_mute_recording(port_reference{tbl_legs.get(other, lg::id), str()}, mute);
            tbl_legs.set(other, lg::rm, mute_flags(tbl_legs.get(other, lg::rm), mute), save::now);
            PBX_LOG_DOMAIN(fac_app, 5, domain, mute ? "User %s muted recording" : "User %s unmuted recording",
                           format_arg_str(name));
        }
    }
}
