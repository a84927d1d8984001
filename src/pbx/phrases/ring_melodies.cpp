#include "pbx/phrases/ring_melodies.h"

str ringtone_intercom;
str ringtone_internal;
str ringtone_external;

void default_ring_melodies(str& internal, str& external)
{
    internal = ringtone_internal;
    external = ringtone_external;
}

str ring_melody_intercom()
{
    return ringtone_intercom;
}
