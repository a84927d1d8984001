// Placeholder until phone provisioning loads the ring-tone definitions
// (SEAMS.md): no tone is defined, so calls keep the phones' own ring.
#include "pbx/ring_melodies.h"

ring_melodies_record ring_melodies_seam;

void default_ring_melodies(str& internal, str& external)
{
    internal = str();
    external = str();
}

str ring_melody_intercom() { return ring_melodies_seam.intercom; }
