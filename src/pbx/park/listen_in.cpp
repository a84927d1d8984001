// Listening in on calls; see listen_in.h.
#include "pbx/park/listen_in.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "server/dialog_requests.h"
#include "server/leg_state.h"
#include "server/media_paths.h"
#include "server/prompt_commands.h"

int tap_call(int target, int tapper, const str& mode)
{
    const str call = tbl_legs.get(target, col::legs::ref);
    const resultset legs = tbl_legs.find_all(col::legs::ref, call);
    int peer = 0;
    for (int leg : legs)
        if (leg != target)
            peer = leg;  // ascending: the last is the highest
    const str target_port = tbl_legs.get(target, col::legs::id);
    const str tapper_port = tbl_legs.get(tapper, col::legs::id);
    const str peer_port = peer ? tbl_legs.get(peer, col::legs::id) : str();
    tbl_legs.set(tapper, col::legs::tap, mode, save::now_and_notify);
    const auto answer = [&](const str& prompt) {
        set_leg_dialog_state(tapper, {.port = tapper_port, .play_list = prompt, .code = 200, .reason = str("Ok")});
    };
    if (mode == "barge") {
        const str ding("$m/dingdong.wav");
        answer(ding);
        if (legs.size() == 2) {
            play_prompts(target_port, ding, true, false, str());
            play_prompts(peer_port, ding, true, false, str());
        }
        change_rtp_dest(tapper_port, target_port);
        if (peer)
            change_rtp_dest(tapper_port, peer_port);
        change_rtp_dest(target_port, tapper_port);
        if (peer)
            change_rtp_dest(peer_port, tapper_port);
        tbl_legs.set(tapper, col::legs::listener, str(target, 0), save::now_and_notify);
    } else if (mode == "teach") {
        answer(str());
        change_rtp_dest(tapper_port, target_port);
        change_rtp_dest(target_port, tapper_port);
        if (peer)
            change_rtp_dest(peer_port, tapper_port);
    } else if (mode == "mixin") {
        answer(str());
        change_rtp_dest(tapper_port, target_port);
    } else {
        answer(str());
        set_listener(target_port, tapper_port, str());
        tbl_legs.set(tapper, col::legs::listener, str(target, 0), save::now_and_notify);
    }
    return 1;
}
