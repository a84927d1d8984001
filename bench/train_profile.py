#!/usr/bin/python3
"""The loads a profile-guided build learns from (make release).

Runs the program of BUILD_DIR, built with PBX_PROFILE=generate, under the
call road's loads at modest rates, each for a short time: digest
registrations, calls to a registered phone, calls into an ACD queue and
calls to a hunt group, and media relayed through calls (passed through and
transcoded to G.722): a path the loads never run is laid out and optimised
as cold code. Each run ends with the program's orderly stop, which
writes the branch counts next to its objects; PBX_PROFILE=use then builds
from them.

Usage: bench/train_profile.py BUILD_DIR
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-release"
    subprocess.run([sys.executable, os.path.join(HERE, "register_compare.py"), build, "--calls", "3000",
                    "--rounds", "1", "--no-kamailio"], check=True)
    for script in ("call_compare.py", "acd_compare.py", "hunt_compare.py"):
        # The relayed media is learnt from the relay's own load below, not
        # from the call comparison's 2,000 calls with media.
        media = ["--media-calls", "0"] if script == "call_compare.py" else []
        subprocess.run([sys.executable, os.path.join(HERE, script), build, "--max-rate", "25", "--warm-up", "10",
                        "--hold", "5", "--rounds", "1", "--no-kamailio"] + media, check=True)
    subprocess.run([sys.executable, os.path.join(HERE, "rtp_relay_compare.py"), build, "--counts", "20,200",
                    "--secs", "3", "--rounds", "1", "--min-cpu", "0", "--no-rtpengine", "--no-in-process"],
                   check=True)


if __name__ == "__main__":
    main()
