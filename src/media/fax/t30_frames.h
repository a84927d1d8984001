#pragma once
// T.30 control frames as the fax procedures hold them: address 0xFF,
// control, frame code (FCF) and information field, without the frame check
// sequence (T.38 signals it in the packet, an HDLC modem adds it).
//
// Two octet orders: T.30 order (the T.38 side; the first bit sent is the
// most significant bit, so octets read like the bit strings of ITU-T T.30)
// and line order (an HDLC modem's; the first bit sent is the least
// significant). reverse_octet_bits converts one octet between them.
#include <cstdint>

#include "core/str.h"

// Frame codes in T.30 order; the _x forms are sent by the station that
// received the DIS (the sender of the document).
namespace t30_fcf {
constexpr uint8_t dis = 0x01;
constexpr uint8_t csi = 0x02;
constexpr uint8_t dtc = 0x81;
constexpr uint8_t dcs = 0x41, dcs_x = 0xC1;
constexpr uint8_t tsi = 0x42, tsi_x = 0xC2;
constexpr uint8_t cfr = 0x21, cfr_x = 0xA1;
constexpr uint8_t ftt = 0x22, ftt_x = 0xA2;
constexpr uint8_t mcf = 0x31, mcf_x = 0xB1;
constexpr uint8_t mps = 0x72, mps_x = 0xF2;
constexpr uint8_t eop = 0x74, eop_x = 0xF4;
constexpr uint8_t dcn = 0x5F, dcn_x = 0xDF;
}  // namespace t30_fcf

constexpr uint8_t t30_control_more = 0xC0;   // more frames follow
constexpr uint8_t t30_control_final = 0xC8;  // last frame of a sequence

uint8_t reverse_octet_bits(uint8_t octet);
// Every octet of the text reversed.
str reverse_bits(const str& octets);

// The 20-octet identity field of CSI and TSI in T.30 order: the identity
// padded with blanks (or cut) to 20 characters, last character first.
str encode_identity(const str& identity);
// The identity back from a field in T.30 order, blanks, tabs, CR and LF
// trimmed at both ends.
str decode_identity(const str& field);
// The DIS (or DCS) information field as "name = value" lines for the log;
// empty for a field shorter than two octets.
str dis_listing(const str& field);

// The fixed frames of the T.38 procedure, in T.30 order.
str t30_csi_frame(const str& identity);
str t30_dis_frame();
str t30_dcs_frame();
str t30_short_frame(uint8_t fcf);  // CFR, MCF, MPS, EOP, DCN: FF C8 fcf
