// The registry row of the "starcode" type: each event builds a
// starcode_call over the call row for the one method that answers it.
#include "pbx/starcode/starcode_class.h"

#include "pbx/starcode/starcode_call.h"

namespace {

void starcode_leg_hangup(int call, int leg, int primary_leg)
{
    starcode_call(call).on_hangup(leg, primary_leg);
}

void starcode_playback_ended(int call)
{
    starcode_call(call).on_eof();
}

void starcode_dtmf_received(int call, int, const str& key)
{
    starcode_call object(call);
    star_code_dialog(object, key);
}

// The standard hold treatment always applies to a star-code call.
bool starcode_leg_hold(int call, bool, bool)
{
    return starcode_call(call).on_hold();
}

}  // namespace

call_class starcode_call_class()
{
    return call_class{"starcode", starcode_leg_hangup, starcode_playback_ended, nullptr, starcode_dtmf_received,
                      nullptr,    nullptr,             starcode_leg_hold,       nullptr, nullptr,
                      nullptr,    nullptr};
}
