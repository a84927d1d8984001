// The program with a minimal application for calls to an extension in
// place of the registered one: it rings every contact of the dialled
// account and connects the call on the answer. call_compare.py runs it
// with --stand-in to measure the road of a call without the application
// that normally answers it (the SIP, leg, media and record work alone).
#include <cstdio>

#include "app/startup.h"
#include "core/mutex.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_start.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/leg/ring_accounts.h"
#include "net/sip/name_addr.h"
#include "app/startup.h"
#include "app/event_hooks.h"

namespace {

void offer_call(int call, const call_start& how)
{
    if (how.kind != call_start_kind::offer || how.account == 0) {
        hangup_call(call, 404, str("Not Found"), false);
        return;
    }
    contact_lists contacts;
    get_account_contacts(how.account, contacts);
    const name_addr from(tbl_cobjs.get(call, str("from")));
    const name_addr to(tbl_cobjs.get(call, str("to")));
    if (contacts.is_empty() ||
        ring_accounts_with_pai(contacts, call, how.leg, from, to, str(), how.account, false, false).is_empty())
        hangup_call(call, 480, str("Temporarily Unavailable"), false);
}

bool call_answered(int call, const leg_response&, bool)
{
    set_call_state(call, str("connected"));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    install_event_hooks();
    locking_disabled = true;
    call_class attendant = *find_call_class(str("attendant"));
    attendant.start = offer_call;
    attendant.leg_answered = call_answered;
    set_call_class(attendant);
    std::fprintf(stderr, "stand-in application for calls to extensions\n");
    pbx_main(argc, argv);
}
