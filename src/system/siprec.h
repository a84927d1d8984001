#pragma once
// siprec_record: the SIPREC recording metadata of a call port.
//
// Placeholder until the SIPREC metadata is built (SEAMS.md): the record only
// holds the metadata text, and nothing fills it, so every port reads empty.
#include "core/str.h"

struct siprec_record {
    str metadata;

    bool is_empty() const { return metadata.is_empty(); }
    void reset() { metadata = str(); }
};
