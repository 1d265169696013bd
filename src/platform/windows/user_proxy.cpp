// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <winhttp.h>

#include "platform/windows/user_proxy.h"

#include "common/proxy_choice.h"
#include "platform/windows/internet_handle.h"
#include "platform/windows/text.h"

namespace tidewick::platform {
namespace {

// A string the proxy functions allocated, freed with GlobalFree.
struct GlobalString {
  LPWSTR text = nullptr;
  GlobalString() = default;
  // A copy would hold the same pointer, and the second destructor would free it again.
  GlobalString(const GlobalString&) = delete;
  GlobalString& operator=(const GlobalString&) = delete;
  ~GlobalString() {
    if (text) ::GlobalFree(text);
  }
  std::string utf8() const { return text ? narrow(text) : std::string(); }
};

proxy::UserSettings read_user_settings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  // These take over the strings in config, which the caller of WinHTTP must free. The result holds
  // UTF-8 copies, so freeing them on return is harmless.
  GlobalString script, list, bypass;
  script.text = config.lpszAutoConfigUrl;
  list.text = config.lpszProxy;
  bypass.text = config.lpszProxyBypass;
  return {config.fAutoDetect != FALSE, script.utf8(), list.utf8(), bypass.utf8()};
}

// What automatic detection or the configuration script says for `url`: a
// proxy list, empty for direct; nothing when neither finds a script or it
// fails. A script behind a sign-in is asked once more with the user's own.
std::optional<std::string> ask_script(const std::wstring& url,
                                      const proxy::UserSettings& settings) {
  Internet session(::WinHttpOpen(L"tidewick", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return std::nullopt;
  const std::wstring script_url = widen(settings.auto_config_url);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  // Both sources can be set at once; WinHTTP then tries detection first and turns to the script's
  // address if that finds nothing.
  if (settings.auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!script_url.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script_url.c_str();
  }
  WINHTTP_PROXY_INFO info{};
  BOOL found = ::WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info);
  // The first request carries no credentials. Only a login failure earns the second one; any other
  // error goes straight to the empty result below.
  if (!found && ::GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    options.fAutoLogonIfChallenged = TRUE;
    found = ::WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info);
  }
  if (!found) return std::nullopt;
  GlobalString list, bypass;
  list.text = info.lpszProxy;
  bypass.text = info.lpszProxyBypass;
  // Any access type but a named proxy becomes an empty string, which is an answer (direct) and
  // differs from the nullopt of a failed lookup.
  return info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? list.utf8() : std::string();
}

}  // namespace

bool automatic_proxy_honoured() {
  // Wine's ntdll exports this name and the Windows one does not. The lookup runs once, at the
  // first call, and its result is kept for the process.
  static const bool under_wine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return !under_wine;
}

Result<UserProxy> user_proxy_for(const std::wstring& url, const std::string& scheme,
                                 const std::string& host) {
  const proxy::UserSettings settings = read_user_settings();
  // A failed script and settings that want none both leave this without a value, so choose
  // receives the same input for either.
  const auto script_answer =
      settings.wants_script() ? ask_script(url, settings) : std::optional<std::string>();
  auto chosen = proxy::choose(settings, script_answer, scheme, host);
  if (!chosen) return Error{"the proxy settings cannot be used: " + chosen.error()};
  // No proxy chosen passes this check and is returned as such; only a chosen proxy has its scheme
  // tested.
  if (*chosen && (*chosen)->scheme != "http") {
    return Error{"the proxy settings name a proxy of a kind this client cannot use (" +
                 (*chosen)->scheme + ")"};
  }
  // The test is for an answer, not for its text: a script that said direct also drops the bypass
  // list. The list goes along only when no script answered.
  return UserProxy{std::move(*chosen), script_answer ? std::string() : settings.bypass_list};
}

}  // namespace tidewick::platform
