/*
 * Runs AccountClient against a local CannedHttpsServer over HTTPS. A test sets the answer for a
 * path, makes the call, then checks the returned value or error, or the requests that the server
 * recorded. The tables pair a status and a body with the outcome they lead to: the body decides,
 * not the status. The last test covers failures, whose texts must name the host but hold no code
 * or token.
 */
#include "signin/account_client.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "signin/support/canned_https_server.h"

namespace tidewick::signin {
namespace {

using testing::CannedHttpsServer;

constexpr const char* kExchangePath = "/api/auth/google/desktop";
constexpr const char* kProfilePath = "/api/me";

// A string jwt, even an empty one, makes the exchange a success. Without one it fails, and the
// text starts with the error member or, if that is not a string, with a default. Rows that leave
// out name_member and email expect them empty: unusable user data does not spoil a sign-in.
TEST(AccountClient, ReadsEveryExchangeAnswerWhateverItsStatus) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool ok;
    const char* jwt_or_error;
    const char* name_member = "";
    const char* email = "";
  };
  // In a raw literal the backslashes stay, so these are JSON escapes inside google_raw. The parser
  // turns them into line breaks and quotes, which is why the "every member" row expects the real
  // characters.
  const std::string raw = R"({\n  \"error\": \"invalid_grant\"\n})";
  const std::string full = R"({"error":"교환 실패","google_error":"invalid_grant",)"
                           R"("google_error_description":"Bad Request","google_status":400,)"
                           R"("google_raw":")" +
                           raw + R"("})";
  // A non-empty google_error or google_raw extends the text to error, [status], google_error,
  // colon, description, space, raw. Absent parts are empty but their punctuation stays:
  // google_error "g" alone ends in "[0] g: ". The status counts only as an integer within signed
  // 64 bits, so "400", 400.5 and 9223372036854775808 become 0.
  const Case cases[] = {
      {"success", 200, R"({"jwt":"t1","user":{"name":"Kim","email":"kim@example.test"}})", true,
       "t1", "Kim", "kim@example.test"},
      {"status 500 with a string jwt", 500, R"({"jwt":"t2","user":{"name":"Lee","email":"l@x"}})",
       true, "t2", "Lee", "l@x"},
      {"empty jwt is present", 200, R"({"jwt":""})", true, ""},
      {"no user", 200, R"({"jwt":"t3"})", true, "t3"},
      {"user not an object", 200, R"({"jwt":"t4","user":"kim"})", true, "t4"},
      {"name and email not strings", 200, R"({"jwt":"t5","user":{"name":7,"email":null}})", true,
       "t5"},
      {"numeric jwt is missing", 200, R"({"jwt":12345,"user":{"name":"Kim"}})", false,
       "로그인 실패"},
      {"null jwt", 200, R"({"jwt":null})", false, "로그인 실패"},
      {"error only", 401, R"({"error":"세션을 만들 수 없습니다."})", false,
       "세션을 만들 수 없습니다."},
      {"no members", 500, R"({})", false, "로그인 실패"},
      {"not an object", 400, R"(["jwt"])", false, "로그인 실패"},
      {"empty error", 400, R"({"error":""})", false, ""},
      {"error not a string", 400, R"({"error":5})", false, "로그인 실패"},
      {"google error and status", 400, R"({"google_error":"invalid_grant","google_status":400})",
       false, "로그인 실패 [400] invalid_grant: "},
      {"every member", 400, full.c_str(), false,
       "교환 실패 [400] invalid_grant:Bad Request {\n  \"error\": \"invalid_grant\"\n}"},
      {"raw only", 502, R"({"error":"e","google_raw":"upstream"})", false, "e [0] : upstream"},
      {"status as string", 400, R"({"google_error":"g","google_status":"400"})", false,
       "로그인 실패 [0] g: "},
      {"status as fraction", 400, R"({"google_error":"g","google_status":400.5})", false,
       "로그인 실패 [0] g: "},
      {"negative status", 400, R"({"google_error":"g","google_status":-3})", false,
       "로그인 실패 [-3] g: "},
      {"status at the 64-bit limit", 400,
       R"({"google_error":"g","google_status":9223372036854775807})", false,
       "로그인 실패 [9223372036854775807] g: "},
      {"status beyond it", 400, R"({"google_error":"g","google_status":9223372036854775808})",
       false, "로그인 실패 [0] g: "},
      {"empty google members", 400, R"({"error":"e","google_error":"","google_raw":""})", false,
       "e"},
  };
  CannedHttpsServer server;
  const AccountClient client(server.base_url());
  for (const auto& c : cases) {
    server.answer(kExchangePath, {c.status, c.body});
    const auto answer = client.exchange("code", "verifier", "http://127.0.0.1:1/");
    // Must stop the test on a mismatch: the branches below read either the value or the error, and
    // only one of them exists.
    ASSERT_EQ(answer.ok(), c.ok) << c.name << ": " << (answer ? answer->jwt : answer.error());
    if (c.ok) {
      EXPECT_EQ(answer->jwt, c.jwt_or_error) << c.name;
      EXPECT_EQ(answer->name, c.name_member) << c.name;
      EXPECT_EQ(answer->email, c.email) << c.name;
    } else {
      EXPECT_EQ(answer.error(), c.jwt_or_error) << c.name;
    }
  }
}

TEST(AccountClient, ExchangePostsTheCompactBodyAndNoHeaderOfItsOwn) {
  CannedHttpsServer server;
  server.answer(kExchangePath, {200, R"({"jwt":"t"})"});
  // The quote in the code has to arrive escaped as \" while é and the slashes stay as they are. A
  // body put together without JSON escaping would fail the comparison below.
  ASSERT_TRUE(
      AccountClient(server.base_url()).exchange("4/0A\"é", "ver", "http://127.0.0.1:7/").ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kExchangePath);
  EXPECT_EQ(requests[0].body,
            R"({"code":"4/0A\"é","code_verifier":"ver","redirect_uri":"http://127.0.0.1:7/"})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "");
}

// A string activeWorkspaceId wins, even when it is empty. If it is absent, null or another type,
// the id of the first workspace is taken, and a first entry without a string id is not skipped in
// favour of the second.
TEST(AccountClient, TakesTheWorkspaceFromTheProfileWhateverItsStatus) {
  struct Case {
    int status;
    const char* body;
    const char* org_id;
  };
  const Case cases[] = {
      {200, R"({"activeWorkspaceId":"ws-1","workspaces":[{"id":"ws-2"}]})", "ws-1"},
      {200, R"({"activeWorkspaceId":"","workspaces":[{"id":"ws-2"}]})", ""},
      {200, R"({"activeWorkspaceId":null,"workspaces":[{"id":"ws-2"},{"id":"ws-3"}]})", "ws-2"},
      {200, R"({"workspaces":[{"id":"ws-2"}]})", "ws-2"},
      {200, R"({"activeWorkspaceId":7,"workspaces":[{"id":"ws-2"}]})", "ws-2"},
      {200, R"({"activeWorkspaceId":null,"workspaces":[]})", ""},
      {200, R"({"workspaces":[{"id":5},{"id":"ws-3"}]})", ""},  // only the first counts
      {200, R"({"workspaces":[{"name":"no id"}]})", ""},
      {200, R"({"workspaces":{"id":"not an array"}})", ""},
      {200, R"([{"activeWorkspaceId":"ws-1"}])", ""},
      {401, R"({"error":"unauthorized"})", ""},
      {500, R"({"activeWorkspaceId":"ws-9"})", "ws-9"},
  };
  CannedHttpsServer server;
  const AccountClient client(server.base_url());
  for (const auto& c : cases) {
    server.answer(kProfilePath, {c.status, c.body});
    const auto org_id = client.workspace_id("tok.en");
    // Having no workspace is a success with an empty id, even for the 401 answer; only a failed
    // request or an answer that is not JSON is an error.
    ASSERT_TRUE(org_id.ok()) << c.body << ": " << org_id.error();
    EXPECT_EQ(org_id.value(), c.org_id) << c.body;
  }
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kProfilePath);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok.en");
}

TEST(AccountClient, FailuresNameTheHostAndNeverTheSecrets) {
  CannedHttpsServer server;
  const std::string host = server.base_url().substr(std::string("https://").size());
  const AccountClient client(server.base_url());

  // The body repeats the code on purpose. The exact comparison below shows that the error gives
  // only host, status and parse position; byte 1 is the "<".
  server.answer(kExchangePath, {502, "<html>secret-code bad gateway</html>", "text/html"});
  const auto exchanged = client.exchange("secret-code", "secret-verifier", "http://127.0.0.1:7/");
  ASSERT_FALSE(exchanged.ok());
  EXPECT_EQ(exchanged.error(),
            "the answer from " + host + " (HTTP 502) is not JSON: parse error at byte 1");

  // Here the answer is the token itself and not JSON, so an error text that quoted the input would
  // give it away.
  server.answer(kProfilePath, {200, "secret-token"});
  const auto profile = client.workspace_id("secret-token");
  ASSERT_FALSE(profile.ok());
  EXPECT_EQ(profile.error().find("secret"), std::string::npos) << profile.error();

  // A line break inside the token would end the Authorization header and begin another one. The
  // call must fail before sending, so the count stays at two: one exchange and one profile
  // request.
  EXPECT_FALSE(client.workspace_id("a\r\nX-Injected: 1").ok());
  EXPECT_EQ(server.requests().size(), 2u);  // the broken token never left

  // Nobody listens: the client's own text, with the host.
  boost::asio::io_context io;
  // Binding to port 0 lets the system pick a free port. Once the acceptor is closed, a connection
  // to that port is refused. The port has to be read first, because a closed acceptor has no local
  // endpoint.
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::address_v4::loopback(), 0});
  const std::string closed_host = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  closed.close();
  const auto refused = AccountClient("https://" + closed_host).exchange("secret-code", "v", "r");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find(closed_host), std::string::npos) << refused.error();
  EXPECT_EQ(refused.error().find("secret"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace tidewick::signin
