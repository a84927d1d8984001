// usr_callbutton.htm: the call button of a public web page. A visitor
// without an account calls the destination of a web-phone trunk of a
// domain from the browser (WebRTC): the page's address names the domain's
// row, the trunk's row and the trunk's line token
// (usr_callbutton.htm?domain=<d>&trunk=<t>&line=<token>), and the
// WebSocket channel, opened on this page's own path, carries the widget's
// actions (web-sdp-packet, web-info, web-endcall, web-bye-response) and
// the answers of the far end (sdp, candidate, bye).
import { t, h, status_line, fill } from "./ui.js";

const main = document.getElementById("main");
const query = new URLSearchParams(location.search);
const line_of_trunk = { domain: query.get("domain") || "", trunk: query.get("trunk") || "", line: query.get("line") || "" };
const line = status_line();

function random_call_id() {
    const bytes = crypto.getRandomValues(new Uint8Array(12));
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("") + "@webrtc";
}

if (!line_of_trunk.domain || !line_of_trunk.trunk || !line_of_trunk.line) {
    fill(main, h("div", { class: "card", id: "callbutton" }, h("h1", {}, t("cb_title")), h("p", { class: "status bad" }, t("cb_not_set_up"))));
} else {
    let socket = null, peer = null, call_id = "", answered = false, connected = false;
    const name = h("input", { id: "cb_name", autocomplete: "name" });
    const call = h("button", { type: "button", id: "cb_call" }, t("cb_call"));
    const hangup = h("button", { type: "button", id: "cb_hangup", class: "danger", hidden: true }, t("cb_hangup"));
    const keypad = h("div", { class: "buttons", id: "cb_keypad", hidden: true });
    const audio = h("audio", { autoplay: true });
    const send = (action, extra) => {
        if (socket && socket.readyState === WebSocket.OPEN)
            socket.send(JSON.stringify(Object.assign({ action }, line_of_trunk, { callid: call_id }, extra || {})));
    };
    // ok false: the call failed, which the visitor is told as a failure.
    const finish = (message, ok = true) => {
        if (peer)
            peer.close();
        peer = null;
        answered = false;
        connected = false;
        call.hidden = false;
        hangup.hidden = true;
        keypad.hidden = true;
        line.show({ ok, message });
    };
    const up = () => {
        connected = true;
        line.show({ ok: true, message: t("cb_connected") });
        keypad.hidden = false;
    };
    for (const key of "123456789*0#")
        keypad.append(h("button", { type: "button", class: "secondary", onclick: () => send("web-info", { dtmf: key }) }, key));
    const open_socket = () => new Promise((resolve, reject) => {
        if (socket && socket.readyState === WebSocket.OPEN) {
            resolve();
            return;
        }
        socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/usr_callbutton.htm" + location.search);
        socket.onopen = () => resolve();
        socket.onerror = () => reject(new Error("socket"));
        // One message at a time: the answer of a 183 is still being set
        // when the 200 comes, which must not be overtaken by it.
        let handled = Promise.resolve();
        socket.onmessage = (event) => {
            handled = handled.then(() => on_message(event));
        };
        const on_message = async (event) => {
            let message;
            try {
                message = JSON.parse(event.data);
            } catch (error) {
                return;
            }
            if (message.callid && message.callid !== call_id)
                return;
            if (message.sdp !== undefined && peer && !answered) {
                answered = true;
                try {
                    await peer.setRemoteDescription({ type: "answer", sdp: message.sdp });
                } catch (error) {
                    // The browser cannot take the answer's media: the call
                    // is ended rather than left silent.
                    send("web-endcall");
                    finish(t("cb_failed"), false);
                    return;
                }
                if (message.code === 200)
                    up();
                else
                    line.show({ ok: true, message: t("cb_ringing") });
            } else if (message.sdp !== undefined && message.code === 200 && peer) {
                up();
            } else if (message.candidate && peer) {
                peer.addIceCandidate({ candidate: message.candidate.trim(), sdpMLineIndex: 0 }).catch(() => {});
            } else if (message.bye) {
                if (message.cseq !== undefined)
                    send("web-bye-response");
                // Ended before it was answered: the call did not come up.
                if (connected)
                    finish(t("cb_ended"));
                else
                    finish(t("cb_not_answered"), false);
            }
        };
        socket.onclose = () => {
            if (peer)
                finish(connected ? t("cb_ended") : t("cb_failed"), connected);
        };
    });
    call.addEventListener("click", async () => {
        line.busy();
        try {
            await open_socket();
            const microphone = await navigator.mediaDevices.getUserMedia({ audio: true });
            peer = new RTCPeerConnection({ iceServers: [] });
            microphone.getTracks().forEach((track) => peer.addTrack(track, microphone));
            peer.ontrack = (event) => { audio.srcObject = event.streams[0]; };
            await peer.setLocalDescription(await peer.createOffer());
            // The offer goes once the browser knows its addresses.
            await new Promise((resolve) => {
                if (peer.iceGatheringState === "complete")
                    resolve();
                peer.onicegatheringstatechange = () => { if (peer.iceGatheringState === "complete") resolve(); };
                setTimeout(resolve, 3000);
            });
            call_id = random_call_id();
            send("web-sdp-packet", { from: name.value.trim(), sdp: { sdp: peer.localDescription.sdp } });
            call.hidden = true;
            hangup.hidden = false;
            line.show({ ok: true, message: t("cb_calling") });
        } catch (error) {
            finish(error && error.name === "NotAllowedError" ? t("cb_no_microphone") : t("cb_failed"), false);
        }
    });
    hangup.addEventListener("click", () => {
        send("web-endcall");
        finish(t("cb_ended"));
    });
    fill(main, h("div", { class: "card", id: "callbutton" }, h("h1", {}, t("cb_title")), h("p", { class: "note" }, t("cb_help")),
        h("div", { class: "field" }, h("label", { for: "cb_name" }, t("cb_name")), name),
        h("div", { class: "buttons" }, call, hangup), keypad, line, audio));
}
