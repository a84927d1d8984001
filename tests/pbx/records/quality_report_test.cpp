// The MOS of a leg's voice-quality report.
#include <gtest/gtest.h>

#include "pbx/records/quality_report.h"

namespace {

TEST(quality_report, the_mos_is_the_rounded_mean_of_both_sides_or_the_one_that_counts)
{
    struct row {
        const char* report;
        int mos;
    };
    const row rows[] = {
        {"VQSessionReport: CallTerm\r\nLocalMetrics:\r\nQualityEst:MOSLQ=4.0 MOSCQ=4.1\r\nRemoteMetrics:\r\n"
         "QualityEst:MOSLQ=3.5 MOSCQ=3.6\r\n",
         39},
        {"RemoteMetrics:\nQualityEst: MOSCQ=3.2\n", 32},
        {"LocalMetrics:\nQualityEst: MOSCQ=2.7\n", 27},
        {"QualityEst: MOSCQ=4.1\nLocalMetrics:\n", quality_mos_none},
        {"localmetrics:\nQUALITYEST: moscq=4.4\n", 44},
        {"", quality_mos_none},
        {"LocalMetrics:\nQualityEst: MOSCQ=4.05\n", 40},
        {"LocalMetrics:\nQualityEst: MOSCQ=4.15\n", 41},
        {"LocalMetrics:\nQualityEst: MOSCQ=9.0\nRemoteMetrics:\nQualityEst: MOSCQ=3.0\n", 30},
        {"LocalMetrics:\nQualityEst: MOSCQ=4.1\nQualityEst: MOSCQ=2.0\n", 20},
        {"LocalMetrics:\nQualityEst: MOSCQ=x.1\n", quality_mos_none},
        {"LocalMetrics:\nQualityEst: MOSCQ=99999999999999999999.1\n", quality_mos_none},
        {"LocalMetrics:\nQualityEst: MOSCQ=\n", quality_mos_none},
        {"LocalMetrics:\nQualityEst: MOSCQ=4\n", 40},
        {"\tLocalMetrics \r\nQualityEst:\tMOSCQ=3.9\t\r\n", 39},
        {"RemoteMetrics:\nQualityEst:MOSLQ=4.0  mosCQ = 4.2 MOSCQ=2.2\nLocalMetrics\nQualityEst:MOSCQ=3.3", 28},
        {"LocalMetrics:\nQualityEst MOSCQ=4.1\nRemoteMetrics:\nQualityEst:MOSCQ=\n", quality_mos_none},
        // Only a line whose key is one of the words counts, wherever else
        // the words stand and whatever comes between.
        {"LocalMetrics:\nCallID:QualityEst:MOSCQ=1.5\nRemoteAddr:IP=192.0.2.1\n  qualityest :MOSCQ=3.4\n", 34},
        {"LocalMetrics:\n:QualityEst: MOSCQ=2.1\n\t\r\nx-QualityEst: MOSCQ=2.2\nLocalMetricsX:\n", quality_mos_none},
        {"VQSessionReport: CallTerm\r\nLocalMetrics:\r\nTimestamps:START=2026-01-01T00:00:00Z\r\n"
         "CallID:abc\r\nFromID:<sip:+4930555@192.0.2.1>\r\nSessionDesc:PT=0 PD=PCMU\r\n"
         "LocalAddr:IP=192.0.2.2 PORT=4000\r\nRemoteAddr:IP=192.0.2.1 PORT=6000\r\nx-SIPterm:SDC=OK\r\n"
         "PacketLoss:NLR=0.0 JDR=0.0\r\nDelay:RTD=0 ESD=0 IAJ=0\r\nQualityEst:MOSLQ=4.1 MOSCQ=4.3\r\n"
         "RemoteMetrics:\r\nPacketLoss:NLR=0.0 JDR=0.0\r\nQualityEst:MOSLQ=4.1 MOSCQ=4.0\r\nx-UserAgent:sipp\r\n",
         42},
    };
    for (const row& r : rows)
        EXPECT_EQ(quality_report_mos(str(r.report)), r.mos) << r.report;
}

}  // namespace
