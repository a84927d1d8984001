// Placeholder until phone provisioning loads the ring-tone definitions
// (SEAMS.md): no tone is defined, so calls keep the phones' own ring.
#include "pbx/ring_melodies.h"

void default_ring_melodies(str& internal, str& external)
{
    internal = str();
    external = str();
}

str intercom_ring_melody()
{
    return str();
}
