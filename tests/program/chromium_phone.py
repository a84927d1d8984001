# A browser phone in headless Chromium for the program tests: the user logs
# in on the welcome page, and a small phone written into the page opens the
# JSON WebSocket channel of its session ("/ws", wss:// over HTTPS), registers
# ("sip-register") and then, by the steps given, places, answers, holds and
# ends calls with Chromium's own WebRTC (its fake microphone, ICE on
# loopback). Each step prints one line; a step that does not come to pass
# within the wait prints "timeout <step>" and the script exits 1.
#   chromium_phone.py SCHEME://ADDRESS:PORT LOGIN PASSWORD STEP...
# Steps:
#   register[:N]        sip-register, then wait for the flag file
#                       "<LOGIN>.registered[N]" that the test writes once
#                       it sees the registration
#   app:TOKEN[,N]       the same with the push token TOKEN (as the app)
#   call:NUMBER         place a call (sdp-packet with the gathered offer)
#   answer              wait for an offered call and answer it (sdp-200ok)
#   audio               wait until audio arrives and is sent (getStats)
#   hold / resume       wrtc-hold sendonly / sendrecv and its 200 answer
#   wait:FILE           wait until the file exists
#   bye                 sip-bye for the call
#   byed[:N]            wait until the far end hangs up (N calls), confirm it
#   close               close the channel at once (the tab goes away)
#   reopen              open a new channel of the same session
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))
import web_pages_browser  # noqa: E402

WAIT = web_pages_browser.WAIT

PHONE = r"""
const done = arguments[arguments.length - 1];
window.phone = { log: [], messages: [], calls: {}, call: null, socket: null };
const phone = window.phone;
const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws";
const socket = new WebSocket(url);
phone.socket = socket;
phone.send = (action, extra) => socket.send(JSON.stringify(Object.assign({ action }, extra || {})));
let handled = Promise.resolve();
socket.onmessage = (event) => { handled = handled.then(() => phone.on_message(event)).catch((e) => phone.log.push("error " + e)); };
socket.onclose = (event) => phone.log.push("closed " + event.code);
phone.gathered = (peer) => new Promise((resolve) => {
    if (peer.iceGatheringState === "complete")
        resolve();
    peer.onicegatheringstatechange = () => { if (peer.iceGatheringState === "complete") resolve(); };
    setTimeout(resolve, 5000);
});
phone.peer = async () => {
    const microphone = await navigator.mediaDevices.getUserMedia({ audio: true });
    const peer = new RTCPeerConnection({ iceServers: [] });
    microphone.getTracks().forEach((track) => peer.addTrack(track, microphone));
    // Played, so that the received audio's energy is measured.
    peer.ontrack = (event) => {
        const audio = new Audio();
        audio.srcObject = event.streams[0];
        audio.play().catch(() => {});
    };
    return peer;
};
phone.on_message = async (event) => {
    const message = JSON.parse(event.data);
    phone.messages.push(message);
    const call = message.callid !== undefined ? phone.calls[message.callid] : phone.call;
    if (message.invitesdp !== undefined) {
        if (call) {
            phone.log.push("reoffer " + message.callid);
            return;
        }
        const peer = await phone.peer();
        phone.call = { callid: message.callid, cseq: message.cseq, peer, offered: true, from: message["from-user"] };
        phone.calls[message.callid] = phone.call;
        await peer.setRemoteDescription({ type: "offer", sdp: message.invitesdp });
        phone.log.push("offered " + message["from-user"]);
    } else if (message.candidate !== undefined && call) {
        await call.peer.addIceCandidate({ candidate: message.candidate.replace(/^a=/, "").trim(), sdpMLineIndex: 0 });
        phone.log.push("candidate");
    } else if (message.sdp !== undefined && call) {
        if (!call.answered) {
            call.answered = true;
            await call.peer.setRemoteDescription({ type: "answer", sdp: message.sdp });
        }
        phone.log.push("sdp " + message.code);
    } else if (message.bye !== undefined && call) {
        phone.log.push("bye " + message.callid);
        if (message.cseq !== undefined)
            phone.send("bye-response", { callid: message.callid, cseq: message.cseq });
        call.peer.close();
        delete phone.calls[message.callid];
        if (phone.call === call)
            phone.call = null;
    } else if (message.cancel !== undefined) {
        phone.log.push("cancel");
    }
};
phone.stats = async () => {
    let received = 0, sent = 0, energy = 0;
    if (!phone.call)
        return [0, 0, 0];
    const report = await phone.call.peer.getStats();
    report.forEach((s) => {
        if (s.type === "inbound-rtp" && s.kind === "audio") { received = s.packetsReceived || 0; energy = s.totalAudioEnergy || 0; }
        if (s.type === "outbound-rtp" && s.kind === "audio") sent = s.packetsSent || 0;
    });
    return [received, sent, energy];
};
socket.onopen = () => done("open");
socket.onerror = () => done("socket error");
"""


def main():
    base, login, password, steps = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    web_pages_browser.media_steps = ("phone",)
    if base.startswith("https:"):
        # The test's server certificate is its own, made for the test.
        options = web_pages_browser.webdriver.ChromeOptions

        class trusting(options):
            def __init__(self):
                super().__init__()
                self.add_argument("--ignore-certificate-errors")
        web_pages_browser.webdriver.ChromeOptions = trusting
    b = web_pages_browser.browser(base.split("://", 1)[1], ".", "phone")
    b.base = base.rstrip("/") + "/"
    step = "login"
    try:
        b.login(login, password)
        print(b.d.execute_async_script(PHONE), flush=True)
        for step in steps:
            run(b, login, step)
            print("ok " + step, flush=True)
    except web_pages_browser.failure as error:
        print("timeout %s (%s) log %s" % (step, error, logged(b)), flush=True)
        sys.exit(1)
    finally:
        b.close()


def logged(b):
    try:
        return b.d.execute_script("return window.phone ? window.phone.log : []")
    except Exception as error:  # noqa: BLE001 - only for the report
        return str(error)


def has_line(b, prefix):
    return any(line.startswith(prefix) for line in b.d.execute_script("return window.phone.log"))


def run(b, login, step):
    name, _, argument = step.partition(":")
    if name in ("register", "app"):
        # app: as the mobile app registers, with a push token and its device.
        token = argument.partition(",")[0] if name == "app" else ""
        b.d.execute_script("window.phone.send('sip-register', arguments[0] ? { fcmtoken: arguments[0], device: 'device-1' } : {})",
                           token)
        flag = login + ".registered" + (argument.partition(",")[2] if name == "app" else argument)
        b.until(lambda d: os.path.exists(flag), "the test to see the registration (%s)" % flag)
    elif name == "call":
        before = len(b.d.execute_script("return window.phone.log"))
        b.d.execute_async_script("""
            const [number, done] = arguments;
            const phone = window.phone;
            (async () => {
                const peer = await phone.peer();
                await peer.setLocalDescription(await peer.createOffer());
                await phone.gathered(peer);
                const callid = "chromium-" + Math.random().toString(36).slice(2);
                phone.call = { callid, peer, offered: false };
                phone.calls[callid] = phone.call;
                phone.send("sdp-packet", { callid, to: number, sdp: { sdp: peer.localDescription.sdp } });
                done(callid);
            })().catch((e) => done("error " + e));
        """, argument)
        b.until(lambda d: any(line.startswith("sdp 200") for line in b.d.execute_script("return window.phone.log")[before:]),
                "the answer of the call")
    elif name == "answer":
        b.until(lambda d: has_line(b, "offered"), "an offered call")
        answer = b.d.execute_async_script("""
            const done = arguments[0];
            const phone = window.phone;
            (async () => {
                const call = phone.call;
                call.answered = true;
                await call.peer.setLocalDescription(await call.peer.createAnswer());
                await phone.gathered(call.peer);
                phone.send("sdp-200ok", { callid: call.callid, cseq: call.cseq, sdp: { sdp: call.peer.localDescription.sdp } });
                done("answered " + call.from);
            })().catch((e) => done("error " + e));
        """)
        print(answer, flush=True)
    elif name == "audio":
        start = b.d.execute_async_script("window.phone.stats().then(arguments[0])")
        def flows(d):
            now = b.d.execute_async_script("window.phone.stats().then(arguments[0])")
            return now[0] > start[0] + 50 and now[1] > start[1] + 50 and now[2] > start[2]
        b.until(flows, "audio both ways")
    elif name in ("hold", "resume"):
        before = len(b.d.execute_script("return window.phone.log"))
        b.d.execute_script("""
            const call = window.phone.call;
            window.phone.send("wrtc-hold", { callid: call.callid, holdcmd: arguments[0], sdp: { sdp: "" } });
        """, "sendonly" if name == "hold" else "sendrecv")
        b.until(lambda d: any(line.startswith("sdp 200") or line.startswith("reoffer")
                              for line in b.d.execute_script("return window.phone.log")[before:]),
                "the answer of the " + name)
    elif name == "wait":
        b.until(lambda d: os.path.exists(argument), "the file " + argument)
    elif name == "bye":
        b.d.execute_script("""
            const phone = window.phone;
            phone.send('sip-bye', { callid: phone.call.callid });
            phone.call.peer.close();
            delete phone.calls[phone.call.callid];
            phone.call = null;
        """)
    elif name == "byed":
        count = int(argument or "1")
        b.until(lambda d: sum(line.startswith("bye") for line in b.d.execute_script("return window.phone.log")) >= count,
                "the far end's hang-up")
    elif name == "close":
        b.d.execute_script("window.phone.socket.close()")
    elif name == "reopen":
        print(b.d.execute_async_script(PHONE), flush=True)
    else:
        raise web_pages_browser.failure("unknown step " + step)


if __name__ == "__main__":
    main()
