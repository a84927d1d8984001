#pragma once
// CRC-32 of ISO-HDLC (polynomial 0x04C11DB7 reflected, initial and final
// value 0xFFFFFFFF): the checksum of Ethernet, ZIP, PNG and STUN's
// FINGERPRINT (RFC 5389 section 15.5). The one CRC-32 of the system.
#include <cstddef>
#include <cstdint>

#include "core/str.h"

uint32_t crc32(const str& bytes);
uint32_t crc32_bytes(const void* data, size_t len);
// Continues a running checksum: crc32_update(crc32_bytes(a), b) equals the
// checksum of a followed by b. Start from 0.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len);
