// The login screen: sign in to the cloud account, or go on with local projects only.
import { cloudLogin } from "../cloud";
import { errorText } from "../core/applog";
import { storageFailedText } from "../ui/format";
import { toast } from "../ui/toast";
import { html, setHtml } from "../core/html";
import type { Scope } from "../core/scope";
import type { Navigate } from "../core/screen";
import { accountLabel, loadRememberedLogin, saveRememberedLogin, setSkipLogin } from "../session";
import { switchHtml, setSwitch } from "../core/theme";

const LEDE = "同步工程与节点算力；也可先只用本机";

export function renderLogin(container: HTMLElement, navigate: Navigate, _params: Record<string, unknown>, scope: Scope): void {
  const remembered = loadRememberedLogin();
  setHtml(
    container,
    html`<div class="login-screen" data-testid="screen-login">
  <form class="login-card" novalidate>
    <div class="brand brand-lg"><span class="brand-mark">K</span><span class="brand-name">Korvane</span></div>
    <h1 class="login-title">登录云端账号</h1>
    <p class="login-lede muted" data-testid="login-lede">${LEDE}</p>
    <label class="float-field">
      <input class="input" name="userName" autocomplete="username" placeholder=" " value="${remembered?.userName ?? ""}" data-testid="login-account">
      <span class="float-label">手机号 / 邮箱 / 账号</span>
    </label>
    <p class="field-error" data-error="userName" data-testid="login-error-account" hidden></p>
    <label class="float-field">
      <input class="input" name="password" type="password" autocomplete="current-password" placeholder=" " data-testid="login-password">
      <span class="float-label">密码</span>
    </label>
    <p class="field-error" data-error="password" data-testid="login-error-password" hidden></p>
    <div class="setting-row login-remember">
      <span>记住账号密码</span>
      ${switchHtml({ on: remembered ? remembered.remember : true, testid: "login-remember", ariaLabel: "记住账号密码" })}
    </div>
    <button type="submit" class="btn btn-primary btn-block" data-testid="btn-login">登录</button>
    <button type="button" class="btn btn-ghost btn-block" data-act="skip" data-testid="btn-skip-login">暂不登录，仅本机</button>
  </form>
</div>`,
  );

  const form = container.querySelector("form") as HTMLFormElement;
  const account = form.elements.namedItem("userName") as HTMLInputElement;
  const password = form.elements.namedItem("password") as HTMLInputElement;
  const lede = form.querySelector(".login-lede") as HTMLElement;
  const submit = form.querySelector('[type="submit"]') as HTMLButtonElement;
  const remember = form.querySelector(".toggle") as HTMLButtonElement;

  function hideErrors(): void {
    form.querySelectorAll<HTMLElement>(".field-error").forEach((el) => {
      el.hidden = true;
      el.textContent = "";
    });
    account.classList.remove("is-invalid", "shake");
    password.classList.remove("is-invalid", "shake");
  }

  function showError(input: HTMLInputElement, message: string): void {
    const el = form.querySelector(`[data-error="${input.name}"]`) as HTMLElement;
    el.textContent = message;
    el.hidden = false;
    input.classList.add("is-invalid");
    input.classList.remove("shake");
    void input.offsetWidth; // restart the shake
    input.classList.add("shake");
  }

  scope.listen(remember, "click", () => setSwitch(remember));
  scope.listen(account, "input", hideErrors);
  scope.listen(password, "input", hideErrors);

  scope.listen(form, "submit", async (e) => {
    e.preventDefault();
    hideErrors();
    const userName = account.value.trim();
    const pass = password.value;
    if (!userName) {
      showError(account, "请填写账号");
      account.focus();
      return;
    }
    if (!pass) {
      showError(password, "请填写密码");
      password.focus();
      return;
    }
    submit.disabled = true;
    submit.textContent = "登录中…";
    lede.textContent = "正在连接 vav-eroze…";
    let user: Record<string, unknown>;
    try {
      user = await cloudLogin(userName, pass);
    } catch (err) {
      showError(password, errorText(err));
      lede.textContent = "登录失败，请检查账号密码或网络";
      submit.disabled = false;
      submit.textContent = "登录";
      return;
    }
    try {
      saveRememberedLogin({ userName, remember: remember.classList.contains("on") });
      setSkipLogin(false);
    } catch (err) {
      toast(storageFailedText(err));
    }
    toast(`已登录 · ${accountLabel(user)}`);
    void navigate("home");
  });

  const skip = form.querySelector<HTMLElement>('[data-act="skip"]');
  if (skip) scope.listen(skip, "click", () => {
    try {
      setSkipLogin(true);
      toast("已进入仅本机模式，随时可在顶栏登录");
    } catch (err) {
      toast(storageFailedText(err));
    }
    void navigate("home");
  });
}
