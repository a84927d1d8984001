// Click-to-dial: the PBX calls the user's own phone first and, once it is
// answered, the number given. The request is the call-control page
// remote_call.htm with the destination as a form field; the session's
// cookie says whose phone rings. makecall.htm is the page of it, and the
// call history calls back through dial().
import { session_info, rest } from "./api.js";
import { t, fmt, h, form } from "./ui.js";

// The server answers the page before it tries the call, so the answer
// only says that the call was asked for: what became of it shows in the
// user's calls (rest/user/self/calls), followed here until the call is
// connected, ends or never comes up. line: a status line of ui.js that
// shows each step; the result is the last of them.
export async function dial(number, line) {
    const body = new URLSearchParams({ dest: number });
    let response;
    try {
        response = await fetch("remote_call.htm", { method: "POST", body, credentials: "same-origin" });
    } catch (error) {
        return { ok: false, message: t("answer_unreachable") };
    }
    if (response.status === 401)
        return { ok: false, message: t("call_login") };
    if (!response.ok)
        return { ok: false, message: fmt("answer_other", response.status) };
    const show = (shown) => {
        if (line)
            line.show(shown);
        return shown;
    };
    show({ ok: true, message: fmt("call_requested", number) });
    return follow_call(number, show);
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A call comes up within a few seconds of the request when it can be made
// at all; one that was up and is gone ended.
async function follow_call(number, show) {
    const before = Date.now();
    let seen = null;
    let connected = false;
    for (;;) {
        const result = await rest("GET", "rest/user/self/calls");
        const calls = result.status === 200 && Array.isArray(result.json) ? result.json : [];
        const call = calls.find((c) => seen ? c.id === seen.id : String(c.to).includes(number) || String(c.from).includes(number)) || null;
        if (call) {
            seen = call;
            if (Number(call.connect) > 0 && !connected) {
                connected = true;
                show({ ok: true, message: fmt("call_connected", number) });
            } else if (!connected) {
                show({ ok: true, message: fmt("call_ringing", number) });
            }
            if (connected)
                return { ok: true, message: fmt("call_connected", number) };
        } else if (seen) {
            return show(connected ? { ok: true, message: fmt("call_ended", number) } : { ok: false, message: fmt("call_not_answered", number) });
        } else if (Date.now() - before > 15000) {
            const registration = await rest("GET", "rest/user/self/registration");
            const phones = Array.isArray(registration.json) ? registration.json.filter((r) => r.event === "REGISTER").length : 0;
            return show({ ok: false, message: phones ? fmt("call_failed", number) : fmt("call_failed_no_phone", number) });
        }
        await pause(1000);
    }
}

// The page: without a session it asks for the login first.
export async function makecall_page(main) {
    const info = await session_info();
    if (info.type !== "user") {
        main.append(h("p", { class: "status bad", id: "call_needs_login" }, t("call_needs_login"), " ",
            h("a", { href: "usr_login.htm" }, t("login_button"))));
        return;
    }
    const call = form(t("call_title"), [
        { name: "number", label: t("call_number"), inputmode: "tel", required: true, autocomplete: "tel" },
    ], t("call_button"), async (values) => {
        const number = values.number.trim();
        if (!number)
            return { ok: false, message: t("call_number_missing") };
        return dial(number, call.line);
    });
    call.id = "makecall";
    call.insertBefore(h("p", { class: "note" }, t("call_help")), call.querySelector(".field"));
    main.append(call);
}
