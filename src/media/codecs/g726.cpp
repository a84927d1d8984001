#include "media/codecs/g726.h"

#include "media/codecs/g726_tables.inc"

namespace {

// Number of significant bits of a non-negative value (0 for 0).
int bit_length(int32_t v)
{
    int n = 0;
    while (v) {
        n++;
        v >>= 1;
    }
    return n;
}

// FMULT: a 16-bit coefficient times an 11-bit floating value.
int32_t fmult(int32_t an, int32_t srn)
{
    int32_t ans = (an >> 15) & 1;
    int32_t anmag = ans == 0 ? an >> 2 : (16384 - (an >> 2)) & 8191;
    int32_t anexp = bit_length(anmag);
    int32_t anmant = anmag == 0 ? 32 : (anmag << 6) >> anexp;
    int32_t srns = srn >> 10;
    int32_t srnexp = (srn >> 6) & 15;
    int32_t srnmant = srn & 63;
    int32_t wans = srns ^ ans;
    int32_t wanexp = srnexp + anexp;
    int32_t wanmant = ((srnmant * anmant) + 48) >> 4;
    int32_t wanmag = wanexp <= 26 ? (wanmant << 7) >> (26 - wanexp) : ((wanmant << 7) << (wanexp - 26)) & 32767;
    return wans == 0 ? wanmag : (65536 - wanmag) & 65535;
}

// FLOATA and FLOATB share the conversion of a magnitude to the 11-bit form.
int32_t to_float(int32_t sign, int32_t mag)
{
    int32_t exp = bit_length(mag);
    int32_t mant = mag == 0 ? 32 : (mag << 6) >> exp;
    return (sign << 10) + (exp << 6) + mant;
}

struct step_result {
    int32_t code;
    int32_t sr;
};

// One sample through the blocks; encode when sl is given, else decode code.
step_result step(g726_state& s, bool encoding, int32_t sl, int32_t code)
{
    // LIMA, MIX
    int32_t al = s.ap >= 256 ? 64 : s.ap >> 2;
    int32_t dif = (s.yu + 16384 - (s.yl >> 6)) & 16383;
    int32_t difs = dif >> 13;
    int32_t difm = difs == 0 ? dif : (16384 - dif) & 8191;
    int32_t prodm = (difm * al) >> 6;
    int32_t prod = difs == 0 ? prodm : (16384 - prodm) & 16383;
    int32_t y = ((s.yl >> 6) + prod) & 8191;
    // FMULT, ACCUM
    int32_t sezi = 0;
    for (int i = 0; i < 6; i++)
        sezi += fmult(s.b[i], s.dq[i]);
    sezi &= 65535;
    int32_t sei = (sezi + fmult(s.a2, s.sr2) + fmult(s.a1, s.sr1)) & 65535;
    int32_t sez = sezi >> 1;
    int32_t se = sei >> 1;

    int32_t i_code;
    if (encoding) {
        // SUBTA
        int32_t sl14 = sl & 16383;
        int32_t sls = sl14 >> 13;
        int32_t sli = sls == 0 ? sl14 : 49152 + sl14;
        int32_t ses = se >> 14;
        int32_t sei2 = ses == 0 ? se : 32768 + se;
        int32_t d = (sli + 65536 - sei2) & 65535;
        // LOG
        int32_t ds = d >> 15;
        int32_t dqm = ds ? (65536 - d) & 32767 : d;
        int32_t exp = dqm == 0 ? 0 : bit_length(dqm) - 1;
        int32_t mant = ((dqm << 7) >> exp) & 127;
        int32_t dl = (exp << 7) + mant;
        // SUBTB, QUAN
        int32_t dln = (dl + 4096 - (y >> 2)) & 4095;
        int32_t c = 0;
        for (int r = 0; r < 9; r++) {
            if (dln >= g726_quan4[2 * r]) {
                c = g726_quan4[2 * r + 1];
                break;
            }
        }
        if (ds) {
            c = 15 - c;
            if (c == 0)
                c = 15;
        }
        i_code = c;
    } else {
        i_code = code & 15;
    }
    // RECONST, ADDA, ANTILOG
    int32_t dqln = g726_reconst4[i_code];
    int32_t dqs = i_code >> 3;
    int32_t dql = (dqln + (y >> 2)) & 4095;
    int32_t dexs = dql >> 11;
    int32_t dex = (dql >> 7) & 15;
    int32_t dmn = dql & 127;
    int32_t dqt = 128 + dmn;
    int32_t dqmag = dexs ? 0 : (dqt << 7) >> (14 - dex);
    int32_t dq = (dqs << 15) + dqmag;
    // TRANS
    int32_t ylint = s.yl >> 15;
    int32_t ylfrac = (s.yl >> 10) & 31;
    int32_t thr1 = (32 + ylfrac) << ylint;
    int32_t thr2 = ylint > 9 ? 31 << 10 : thr1;
    int32_t dqthr = (thr2 + (thr2 >> 1)) >> 1;
    int32_t tr = (dqmag > dqthr && s.td == 1) ? 1 : 0;
    // ADDB, ADDC
    int32_t dqi = dqs == 0 ? dq : (65536 - dqmag) & 65535;
    int32_t ses = se >> 14;
    int32_t sei3 = ses == 0 ? se : 32768 + se;
    int32_t sr = (dqi + sei3) & 65535;
    int32_t sezs = sez >> 14;
    int32_t sezi2 = sezs == 0 ? sez : 32768 + sez;
    int32_t dqsez = (dqi + sezi2) & 65535;
    int32_t pk0 = dqsez >> 15;
    int32_t sigpk = dqsez == 0 ? 1 : 0;
    // FLOATA, FLOATB
    int32_t dq0 = to_float(dqs, dqmag);
    int32_t srs = sr >> 15;
    int32_t sr0 = to_float(srs, srs == 0 ? sr : (65536 - sr) & 32767);
    // UPB, XOR, TRIGB for the zero section
    for (int i = 0; i < 6; i++) {
        int32_t u = (s.dq[i] >> 10) ^ dqs;
        int32_t ugb = dqmag == 0 ? 0 : u == 0 ? 128 : 65408;
        int32_t bs = s.b[i] >> 15;
        int32_t ulb = bs == 0 ? (65536 - (s.b[i] >> 8)) & 65535 : (65536 - ((s.b[i] >> 8) + 65280)) & 65535;
        int32_t ub = (ugb + ulb) & 65535;
        int32_t bp = (s.b[i] + ub) & 65535;
        s.b[i] = tr ? 0 : bp;
    }
    // UPA2, LIMC
    int32_t pks1 = pk0 ^ s.pk1;
    int32_t pks2 = pk0 ^ s.pk2;
    int32_t uga2a = pks2 == 0 ? 16384 : 114688;
    int32_t a1s = s.a1 >> 15;
    int32_t fa1;
    if (a1s == 0)
        fa1 = s.a1 <= 8191 ? s.a1 << 2 : 8191 << 2;
    else
        fa1 = s.a1 >= 57345 ? (s.a1 << 2) & 131071 : 24577 << 2;
    int32_t fa = pks1 == 1 ? fa1 : (131072 - fa1) & 131071;
    int32_t uga2b = (uga2a + fa) & 131071;
    int32_t uga2s = uga2b >> 16;
    int32_t uga2 = sigpk != 0 ? 0 : uga2s == 0 ? uga2b >> 7 : (uga2b >> 7) + 64512;
    int32_t a2s = s.a2 >> 15;
    int32_t ula2 = a2s == 0 ? (65536 - (s.a2 >> 7)) & 65535 : (65536 - ((s.a2 >> 7) + 65024)) & 65535;
    int32_t ua2 = (uga2 + ula2) & 65535;
    int32_t a2t = (s.a2 + ua2) & 65535;
    int32_t a2p = (a2t >= 32768 && a2t <= 53248) ? 53248 : (a2t >= 12288 && a2t <= 32767) ? 12288 : a2t;
    // UPA1, LIMD
    int32_t pks = pk0 ^ s.pk1;
    int32_t uga1 = sigpk != 0 ? 0 : pks == 0 ? 192 : 65344;
    int32_t ula1 = a1s == 0 ? (65536 - (s.a1 >> 8)) & 65535 : (65536 - ((s.a1 >> 8) + 65280)) & 65535;
    int32_t ua1 = (uga1 + ula1) & 65535;
    int32_t a1t = (s.a1 + ua1) & 65535;
    int32_t a1ul = (15360 + 65536 - a2p) & 65535;
    int32_t a1ll = (a2p + 65536 - 15360) & 65535;
    int32_t a1p = (a1t >= 32768 && a1t <= a1ll) ? a1ll : (a1t >= a1ul && a1t <= 32767) ? a1ul : a1t;
    s.a2 = tr ? 0 : a2p;
    s.a1 = tr ? 0 : a1p;
    s.pk2 = s.pk1;
    s.pk1 = pk0;
    for (int i = 5; i > 0; i--)
        s.dq[i] = s.dq[i - 1];
    s.dq[0] = dq0;
    s.sr2 = s.sr1;
    s.sr1 = sr0;
    // TONE, TRIGB
    int32_t tdp = (a2p >= 32768 && a2p < 53760) ? 1 : 0;
    s.td = tr ? 0 : tdp;
    // FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA
    int32_t fi = g726_functf4[i_code];
    int32_t dif_a = ((fi << 9) + 8192 - s.dms) & 8191;
    int32_t difsx_a = (dif_a >> 12) == 0 ? dif_a >> 5 : (dif_a >> 5) + 3840;
    s.dms = (difsx_a + s.dms) & 4095;
    int32_t dif_b = ((fi << 11) + 32768 - s.dml) & 32767;
    int32_t difsx_b = (dif_b >> 14) == 0 ? dif_b >> 7 : (dif_b >> 7) + 16128;
    s.dml = (difsx_b + s.dml) & 16383;
    int32_t dif_c = ((s.dms << 2) + 32768 - s.dml) & 32767;
    int32_t difm_c = (dif_c >> 14) == 0 ? dif_c : (32768 - dif_c) & 16383;
    int32_t dthr = s.dml >> 3;
    int32_t ax = (y >= 1536 && difm_c < dthr && tdp == 0) ? 0 : 1;
    int32_t dif_f = ((ax << 9) + 2048 - s.ap) & 2047;
    int32_t difsx_f = (dif_f >> 10) == 0 ? dif_f >> 4 : (dif_f >> 4) + 896;
    int32_t app = (difsx_f + s.ap) & 1023;
    s.ap = tr ? 256 : app;
    // FUNCTW, FILTD, LIMB, FILTE
    int32_t wi = g726_functw4[i_code];
    int32_t dif_d = ((wi << 5) + 131072 - y) & 131071;
    int32_t difsx_d = (dif_d >> 16) == 0 ? dif_d >> 5 : (dif_d >> 5) + 4096;
    int32_t yut = (y + difsx_d) & 8191;
    int32_t geul = ((yut + 11264) & 16383) >> 13;
    int32_t gell = ((yut + 15840) & 16383) >> 13;
    int32_t yup = gell == 1 ? 544 : geul == 0 ? 5120 : yut;
    s.yu = yup;
    int32_t dif_e = (yup + ((1048576 - s.yl) >> 6)) & 16383;
    int32_t difsx_e = (dif_e >> 13) == 0 ? dif_e : dif_e + 507904;
    s.yl = (s.yl + difsx_e) & 524287;
    return {i_code, sr};
}

}  // namespace

void g726_init(g726_state& state) { state = g726_state(); }

int g726_encode(g726_state& state, int16_t sample) { return step(state, true, sample >> 2, 0).code; }

int16_t g726_decode(g726_state& state, int code)
{
    int32_t sr = step(state, false, 0, code).sr;
    int32_t v = sr >= 32768 ? sr - 65536 : sr;
    v = v > 8191 ? 8191 : v < -8192 ? -8192 : v;
    return int16_t(v * 4);
}
