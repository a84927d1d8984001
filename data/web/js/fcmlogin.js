// fcmlogin.htm: the login that the mobile app opens; a user goes on to
// the mobile portal.
import { login_page } from "./login.js";
import { t } from "./ui.js";

login_page(document.getElementById("main"), { only_users: true, title: t("login_app_title"), next: "mobile_portal.htm" });
