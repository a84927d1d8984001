#pragma once
// The ring tones the provisioning definitions name for calls that carry no
// melody of their own. Control half.
#include "core/str.h"

// The names of the tones of type "internal" and "external"; empty when
// none is defined.
void default_ring_melodies(str& internal, str& external);
// The name of the tone of type "intercom"; empty when none is defined.
str intercom_ring_melody();
