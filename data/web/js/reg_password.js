// The system administrator's own login (the settings pw_user and
// pw_pass), shown on the start page until a first password is set and
// always on the administrators' page.
import { rest, explain } from "./api.js";
import { t, form } from "./ui.js";

export function password_form(session) {
    return form(t("admin_password_title"), [
        { name: "password", label: t("admin_password_new"), type: "password", autocomplete: "new-password", required: true },
        { name: "again", label: t("admin_password_again"), type: "password", autocomplete: "new-password", required: true },
    ], t("admin_password_button"), async (values, element) => {
        if (values.password === "")
            return { ok: false, message: t("password_empty") };
        if (values.password !== values.again)
            return { ok: false, message: t("password_mismatch") };
        const result = await rest("POST", "rest/system/config", { pw_pass: values.password });
        const shown = explain(result);
        if (shown.ok) {
            sessionStorage.removeItem("pbx_no_password");
            element.fields.password.value = "";
            element.fields.again.value = "";
            return { ok: true, message: t("admin_password_done") };
        }
        return shown;
    });
}
