// The CBC record check on 16 KB records: a bad pad, a bad MAC behind a
// one-byte pad, a bad MAC behind the longest pad, and a sound record must
// take the same time, or the difference answers a padding oracle (the
// Lucky Thirteen attacks). Measured for HMAC-SHA1 (mac 2) and HMAC-SHA256
// (mac 3), on the decrypted record, which is where the cases differ; the
// decryption before it is the same work for all of them.
#include <benchmark/benchmark.h>

#include <string>

#include "crypto/hmac.h"
#include "tls/tls_connection.h"

namespace {

enum record_case { bad_pad, bad_mac_short_pad, bad_mac_long_pad, sound };

const char* const case_names[] = {"bad pad", "bad MAC, 1-byte pad", "bad MAC, 256-byte pad", "sound record"};

void cbc_record_check(benchmark::State& state)
{
    const int mac_kind = static_cast<int>(state.range(0));
    const auto which = static_cast<record_case>(state.range(1));
    tls_connection c;
    c.security_parameters.is_client = 0;
    c.security_parameters.block_cipher = 1;
    c.security_parameters.block_size = 16;
    c.security_parameters.mac_kind = mac_kind;
    const int mac_length = mac_kind == 3 ? 32 : 20;
    c.security_parameters.client_mac_secret = str(static_cast<unsigned char>(0x42), mac_length);
    const str version("\x03\x03", 2);
    const str data(static_cast<unsigned char>('d'), 16384);
    const int pad = which == bad_mac_long_pad ? 255 : 0;
    str mac = c.record_mac(true, 23, version, tls_uint(0, 8), data);
    if (which == bad_mac_short_pad || which == bad_mac_long_pad)
        mac = str(static_cast<unsigned char>(0), mac_length);
    str record = data + mac + str(static_cast<unsigned char>(pad), pad + 1);
    if (which == bad_pad) {
        // Claims 255 bytes of padding over bytes that do not match.
        record = data + mac + str(static_cast<unsigned char>(0), 255) + str(static_cast<unsigned char>(255), 1);
    }
    bool accepted = false;
    for (auto _ : state) {
        str content = record;
        const char* error = nullptr;
        accepted = c.open_cbc_content(23, version, 0, content, error);
        benchmark::DoNotOptimize(content);
    }
    if (accepted != (which == sound))
        state.SkipWithError("the record was judged wrongly");
    state.SetLabel(case_names[which]);
}

} // namespace

BENCHMARK(cbc_record_check)
    ->ArgsProduct({{2, 3}, {bad_pad, bad_mac_short_pad, bad_mac_long_pad, sound}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
