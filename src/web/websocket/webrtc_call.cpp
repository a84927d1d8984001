#include "net/connection/webrtc_call.h"

#include "core/text_util.h"
#include "net/sip/name_addr.h"

void webrtc_call::clear()
{
    call_id.clear();
    sdp.clear();
    ice_ufrag.clear();
    ice_pwd.clear();
    local.clear();
    remote.clear();
    branch.clear();
    state = str("idle");
    proxy_mode = false;
    cseq = 0;
    dtls.reset();
}

void webrtc_call::ensure_local_tag()
{
    name_addr party(local);
    if (!party.get_tag().is_empty())
        return;
    party.set_tag(random_id(6));
    local = party.to_text();
}
