// Click-to-dial: the PBX calls the user's own phone first and, once it is
// answered, the number given. The request is the call-control page
// remote_call.htm with the destination as a form field; the session's
// cookie says whose phone rings. makecall.htm is the page of it, and the
// call history calls back through dial().
import { session_info } from "./api.js";
import { t, fmt, h, form } from "./ui.js";

export async function dial(number) {
    const body = new URLSearchParams({ dest: number });
    let response;
    try {
        response = await fetch("remote_call.htm", { method: "POST", body, credentials: "same-origin" });
    } catch (error) {
        return { ok: false, message: t("answer_unreachable") };
    }
    if (response.status === 401)
        return { ok: false, message: t("call_login") };
    return response.ok ? { ok: true, message: fmt("call_placed", number) } : { ok: false, message: fmt("answer_other", response.status) };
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
        return dial(number);
    });
    call.id = "makecall";
    call.insertBefore(h("p", { class: "note" }, t("call_help")), call.querySelector(".field"));
    main.append(call);
}
