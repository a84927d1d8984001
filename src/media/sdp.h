#pragma once
// sdp_record: an SDP session description with its media sections.
#include "core/str.h"

class sdp_record {
 public:
  sdp_record() = default;
  explicit sdp_record(const str& text);

  // The SDP text; with secure unset, a media section keeps no "a=crypto"
  // lines and its "RTP/SAVP" profile prints as "RTP/AVP".
  str print(bool secure) const;

 private:
  str text_;
};
