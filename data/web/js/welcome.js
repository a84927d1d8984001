// welcome.htm: the login of every level.
import { login_page } from "./login.js";

login_page(document.getElementById("main"));
