// HTTPS on Windows against servers on the host (host_services.py): the
// update check and a verified download on WinHTTP, certificate verification
// against the system's store (which trusts the test CA, as a user's trusts a
// real one), and a whole sign-in against the demo account service.
// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <winhttp.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "http/http_request.h"
#include "ports/https_client.h"
#include "signin/google_login.h"
#include "support/test_app.h"
#include "test_ca.h"
#include "update/minisign.h"
#include "update/updater.h"
#include "update/verified_download.h"

namespace tidewick {
namespace {

// Runs the update check, the verified download, single requests and a sign-in against real
// servers, whose base addresses come from services.json in the folder that TIDEWICK_HOST_SERVICES
// names. The tests share one fixture: its SetUp loads those addresses, skips when there are none,
// and has the test CA trusted before a request is made. Each test then builds the URL it needs
// with at(), which joins a service's base address and a path. The sign-in test also needs a
// browser, played by a small WinHTTP client that follows redirects one hop at a time.
nlohmann::json services() {
  const char* state = std::getenv("TIDEWICK_HOST_SERVICES");
  // A null value, not an error, tells SetUp to skip. Once the variable is set, a file that does
  // not parse throws, so a broken setup fails instead of being skipped.
  if (!state) return nullptr;
  return nlohmann::json::parse(testing::read_file(std::string(state) + "/services.json"));
}

std::string base64_of_file(const std::string& path) {
  const std::string bytes = testing::read_file(path);
  // The encoded length counts a terminating NUL: 3 bytes give 5, four characters and the NUL. The
  // resize below drops it, so the string ends at its last base64 character.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

class HttpsUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    services_ = services();
    // The skip returns from SetUp and keeps the test's body from running, so no test sees a null
    // services_.
    if (services_.is_null()) GTEST_SKIP() << "TIDEWICK_HOST_SERVICES is not set";
    const std::string trusted = testing::trust_test_ca(TIDEWICK_TEST_CA);
    ASSERT_EQ(trusted, "");
    settings_ = update::build_update_settings();
    // As an installed Launcher looks its release up.
    settings_.platform_keys = {"windows-x86_64-nsis", "windows-x86_64"};
    // The whole key file is encoded, not just the key within it; the download test hands this same
    // value to parse_public_key_base64.
    settings_.pubkey_base64 = base64_of_file(TIDEWICK_UPDATE_TEST_KEYS "/test-key.pub");
    // Must stay below the 9.9.9 that latest.json offers, or the checks for a newer release find
    // nothing.
    settings_.current_version = "0.1.2";
  }
  // `service` must be a key of services.json: operator[] on a const json cannot add a missing one,
  // and its behaviour is then undefined. `path` brings its own leading slash.
  std::string at(const char* service, const std::string& path) const {
    return services_[service].get<std::string>() + path;
  }

  nlohmann::json services_;
  update::UpdateSettings settings_;
};

TEST_F(HttpsUnderWine, UpdateCheckFindsTheWindowsEntryOfANewerRelease) {
  settings_.endpoint = at("updates", "/latest.json");
  auto found = update::check_for_update(settings_);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "9.9.9");
  EXPECT_EQ((*found)->url, at("updates", "/tidewick-9.9.9-windows-x86_64-setup.exe"));

  // Having nothing newer is a success that holds no release, unlike the manifest below, which
  // lacks both platform keys and is an error.
  settings_.endpoint = at("updates", "/current.json");
  found = update::check_for_update(settings_);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_FALSE(found->has_value());

  settings_.endpoint = at("updates", "/linux-only.json");
  found = update::check_for_update(settings_);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(),
            "the update manifest has no release for windows-x86_64-nsis or windows-x86_64");
}

TEST_F(HttpsUnderWine, ADownloadIsKeptOnlyWhenItsSignatureVerifies) {
  settings_.endpoint = at("updates", "/latest.json");
  auto found = update::check_for_update(settings_);
  ASSERT_TRUE(found.ok() && found->has_value()) << (found.ok() ? "none" : found.error());
  auto key = update::minisign::parse_public_key_base64(settings_.pubkey_base64);
  auto signature = update::minisign::parse_signature_base64((*found)->signature);
  ASSERT_TRUE(key.ok() && signature.ok());
  testing::TempDir dir;

  auto package = update::download_verified((*found)->url, *key, *signature, dir.path());
  ASSERT_TRUE(package.ok()) << package.error();
  auto contents = (*package)->contents();
  ASSERT_TRUE(contents.ok()) << contents.error();
  EXPECT_EQ(contents->size(), 200000u);

  // Another file under the same signature.
  auto tampered =
      update::download_verified(at("updates", "/latest.json"), *key, *signature, dir.path());
  // The signature is genuine but belongs to the setup program, so the manifest's bytes must fail
  // against it.
  EXPECT_FALSE(tampered.ok());
  package->reset();
  // The good package was released just above, so an empty folder covers both it and the refused
  // download.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // no download is left behind
}

TEST_F(HttpsUnderWine, CertificatesAreVerifiedAndPlainHttpIsRefusedWhereHttpsIsRequired) {
  platform::HttpRequest request;
  request.url = at("untrusted", "/latest.json");
  auto answer = http::http_request(request);
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("(localhost:"), std::string::npos) << answer.error();

  // The same path on the trusted server succeeds, which ties the failure above to the server and
  // not to the request.
  request.url = at("updates", "/latest.json");
  answer = http::http_request(request);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 200);

  settings_.endpoint = "http://127.0.0.1:9/latest.json";
  auto found = update::check_for_update(settings_);
  ASSERT_FALSE(found.ok());
  // The text names the scheme as the reason, so a connection that merely failed would not pass.
  EXPECT_EQ(found.error(), "refusing a request that is not HTTPS (127.0.0.1:9)");
}

TEST_F(HttpsUnderWine, ATricklingServerFailsAtTheStallLimitNotTheTimeLimit) {
  platform::HttpRequest request;
  request.url = at("updates", "/trickle.json");
  request.https_only = true;
  request.stall_seconds = 2;  // the checks use 30 s
  const auto started = std::chrono::steady_clock::now();
  const auto answer = http::http_request(request);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer.ok());
  // Failing is not enough: only an end before the request's whole time limit shows that the 2 s
  // stall limit stopped it.
  EXPECT_LT(took, std::chrono::seconds(request.timeout_seconds)) << answer.error();
  EXPECT_NE(answer.error().find("(localhost:"), std::string::npos) << answer.error();
}

// Follows the demo service's redirect back to the Launcher's callback, as a
// browser would: WinHTTP with redirects left to the caller.
class RedirectingBrowser final : public platform::BrowserOpener {
 public:
  platform::OpenResult open(const std::string& url) override {
    std::string next = url;
    // Each hop blocks until it is answered, so the redirects have been followed before open
    // returns. A failed hop yields an empty string, which ends the loop, and open still reports
    // success.
    for (int hop = 0; hop < 3 && !next.empty(); ++hop) next = get(next);
    return ok_status();
  }

 private:
  // GETs `url`; the redirect's target, or empty.
  static std::string get(const std::string& url) {
    // Widening byte by byte is right for ASCII only, which a URL with its other characters escaped
    // is.
    const std::wstring wide(url.begin(), url.end());
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    // With null pointers and these lengths, WinHttpCrackUrl points into `wide` instead of copying.
    // The parts are not NUL-terminated, so they are used with their lengths, and `wide` must
    // outlive them.
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!::WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) return {};
    const HINTERNET session = ::WinHttpOpen(L"test-browser", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const HINTERNET connection = ::WinHttpConnect(session, host.c_str(), parts.nPort, 0);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query string is in the extra info, apart from the path; without it the sign-in's
    // parameters would be lost.
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    const HINTERNET request = ::WinHttpOpenRequest(
        connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
        parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    // Otherwise WinHTTP could follow the redirect itself, and there would be no Location left to
    // read.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
    std::string location;
    if (::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, nullptr, 0, 0, 0) &&
        ::WinHttpReceiveResponse(request, nullptr)) {
      wchar_t buffer[2048];
      // Counted in bytes, both in and out, hence the division below: 40 bytes are 20 characters. A
      // missing Location, or one too long for the buffer, fails the query and leaves `location`
      // empty.
      DWORD size = sizeof(buffer);
      if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                                buffer, &size, WINHTTP_NO_HEADER_INDEX)) {
        for (const wchar_t c : std::wstring(buffer, size / sizeof(wchar_t))) {
          location.push_back(static_cast<char>(c));
        }
      }
      char body[4096];
      DWORD n = 0;
      // Reads the answer to its end before the handles are closed; the content itself is not
      // needed.
      while (::WinHttpReadData(request, body, sizeof(body), &n) && n > 0) {
      }
    }
    ::WinHttpCloseHandle(request);
    ::WinHttpCloseHandle(connection);
    ::WinHttpCloseHandle(session);
    return location;
  }
};

TEST_F(HttpsUnderWine, SignsInAgainstTheDemoAccountServiceOverHttps) {
  RedirectingBrowser browser;
  const signin::SignInSettings settings{"tidewick-test-client", at("accounts", "/o/oauth2/v2/auth"),
                                        services_["accounts"].get<std::string>(),
                                        std::chrono::seconds(30)};
  const auto result = signin::google_login(settings, browser);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->name, "Demo User");
  EXPECT_EQ(result->email, "demo.user@tidewick.test");
  EXPECT_EQ(result->orgId, "ws-demo-1");
  EXPECT_FALSE(result->jwt.empty());
}

}  // namespace
}  // namespace tidewick
