// The pages' one way to the server: REST requests under rest/ with the
// session cookie that the login set (the cookie is HttpOnly: scripts never
// see the session id), and the wording of every answer for the person who
// sent the request.
import { t, fmt } from "./ui.js";

// One request. body: an object or array (sent as JSON), a string (sent as
// it is) or undefined. The result always arrives, also when the server
// cannot be reached: {status, text, json} with status 0 then.
export async function rest(method, path, body) {
    const options = { method, credentials: "same-origin", headers: {} };
    if (body !== undefined) {
        options.body = typeof body === "string" ? body : JSON.stringify(body);
        options.headers["Content-Type"] = "application/json";
    }
    let response;
    try {
        response = await fetch(path, options);
    } catch (error) {
        return { status: 0, text: "", json: undefined };
    }
    const text = await response.text();
    let json;
    try {
        json = text === "" ? undefined : JSON.parse(text);
    } catch (error) {
        json = undefined;
    }
    return { status: response.status, text, json };
}

// A path element (a domain or account name) written into a REST path.
export function part(name) {
    return encodeURIComponent(name);
}

// The short text that a refusal carries: a plain text body, or a JSON
// string. Bodies that are markup or long are no reason for a person.
export function reason_of(result) {
    let text = typeof result.json === "string" ? result.json : (result.json === undefined ? result.text || "" : "");
    text = String(text).trim();
    if (!text || text.length > 300 || /^</.test(text))
        return "";
    return text;
}

// What an answer means: {ok, message}. The words of the answers that
// creating domains and a domain's configuration give ("ok", "exists", ...)
// and the plain true and false of commands are told apart; anything else
// of status 200 is a success. A refusal shows the reason the server gave
// with it, when it gave one.
export function explain(result) {
    const why = result.status >= 400 ? reason_of(result) : "";
    switch (result.status) {
    case 200:
        break;
    case 0:
        return { ok: false, message: t("answer_unreachable") };
    case 400:
        return { ok: false, message: why ? fmt("answer_refused_why", why) : t("answer_400") };
    case 403:
        return { ok: false, message: why ? fmt("answer_denied_why", why) : t("answer_403") };
    case 404:
        return { ok: false, message: why ? fmt("answer_refused_why", why) : t("answer_404") };
    default:
        return { ok: false, message: why ? fmt("answer_refused_why", why) : fmt("answer_other", String(result.status)) };
    }
    if (result.json === false)
        return { ok: false, message: t("answer_false") };
    switch (result.json) {
    case "empty":
        return { ok: false, message: t("answer_empty") };
    case "name":
        return { ok: false, message: t("answer_name") };
    case "exists":
        return { ok: false, message: t("answer_exists") };
    case "invalid":
        return { ok: false, message: t("answer_invalid") };
    default:
        return { ok: true, message: t("answer_ok") };
    }
}

// For a route whose answer is the JSON string "ok" when it did what was
// asked and otherwise a string that names why not ("" when it names
// nothing).
export function explain_word(result) {
    const shown = explain(result);
    if (!shown.ok || result.json === "ok" || typeof result.json !== "string")
        return shown;
    const why = reason_of(result);
    return { ok: false, message: why ? fmt("answer_refused_why", why) : t("answer_not_done") };
}

// The session as the server sees it (rest/system/session): "type" is
// "admin", "domain", "user", or "" without a login.
export async function session_info() {
    const result = await rest("GET", "rest/system/session");
    return result.status === 200 && result.json ? result.json : { type: "" };
}

export async function logout() {
    await rest("DELETE", "rest/system/session");
}
