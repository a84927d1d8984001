// MD5 (RFC 1321) of a text, as 32 lower-case hexadecimal digits. The login
// sends the server this digest of the password, never the password itself;
// the browsers' own crypto offers no MD5, so it is computed here.

const shifts = [7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21];

// The sines of RFC 1321, section 3.4: floor(abs(sin(i + 1)) * 2^32).
const sines = Array.from({ length: 64 }, (_, i) => Math.floor(Math.abs(Math.sin(i + 1)) * 0x100000000) >>> 0);

export function md5_hex(text) {
    const bytes = new TextEncoder().encode(text);
    // Padding: a 1 bit, zeros up to 56 bytes modulo 64, the bit length.
    const length = ((bytes.length + 8) >>> 6 << 6) + 64;
    const message = new Uint8Array(length);
    message.set(bytes);
    message[bytes.length] = 0x80;
    const bits = bytes.length * 8;
    const view = new DataView(message.buffer);
    view.setUint32(length - 8, bits >>> 0, true);
    view.setUint32(length - 4, Math.floor(bits / 0x100000000), true);

    let a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
    for (let block = 0; block < length; block += 64) {
        let a = a0, b = b0, c = c0, d = d0;
        for (let i = 0; i < 64; i++) {
            let f, g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const sum = (a + f + sines[i] + view.getUint32(block + 4 * g, true)) >>> 0;
            a = d;
            d = c;
            c = b;
            b = (b + ((sum << shifts[i]) | (sum >>> (32 - shifts[i])))) >>> 0;
        }
        a0 = (a0 + a) >>> 0;
        b0 = (b0 + b) >>> 0;
        c0 = (c0 + c) >>> 0;
        d0 = (d0 + d) >>> 0;
    }
    let hex = "";
    for (const word of [a0, b0, c0, d0])
        for (let i = 0; i < 4; i++)
            hex += ((word >>> (8 * i)) & 0xff).toString(16).padStart(2, "0");
    return hex;
}
