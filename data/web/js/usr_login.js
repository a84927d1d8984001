// usr_login.htm: the login of the users of extensions (by extension
// number, name@domain or e-mail address); administrators use welcome.htm.
import { login_page } from "./login.js";
import { t } from "./ui.js";

login_page(document.getElementById("main"), { only_users: true, title: t("login_user_title") });
