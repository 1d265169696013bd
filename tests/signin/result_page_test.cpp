/*
 * Checks the sign-in result page in two ways: the whole HTML in four languages, and the language
 * picked from an Accept-Language value. The expected pages all come from one English golden file
 * with the language tag, title and body text swapped, so the rest of the markup has to be the same
 * in each language.
 */
#include "signin/result_page.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/test_app.h"

namespace tidewick::signin {
namespace {

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty, since an empty string is found at every position.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The English page, byte for byte, with the mark's outline as icons/mark.svg has it.
std::string golden_english_page() {
  const std::string svg = tidewick::testing::read_file(TIDEWICK_MARK_SVG);
  std::smatch d;
  // The white space before d keeps an attribute such as id="..." from being taken for the outline.
  EXPECT_TRUE(std::regex_search(svg, d, std::regex(R"re(<path[^>]*\sd="([^"]+)")re")));
  return replace_all(
      tidewick::testing::read_file(TIDEWICK_SIGNIN_GOLDEN_DIR "/result_page_en.html"),
      "{MARK_OUTLINE}", d[1].str());
}

TEST(ResultPage, IsTheExactDocumentInEachLanguage) {
  struct Case {
    const char* accept_language;
    const char* lang;
    const char* title;
    const char* body;
  };
  const Case cases[] = {
      {"en-US", "en", "Signed in", "You can close this window and return to tidewick."},
      {"ko-KR", "ko", "로그인 완료", "이 창을 닫고 타이드윌로 돌아가세요."},
      {"ja", "ja", "ログイン完了", "このウィンドウを閉じて tidewick に戻ってください。"},
      {"zh-Hant-TW", "zh", "登录成功", "您可以关闭此窗口，返回 tidewick。"},
  };
  const std::string english = golden_english_page();
  // read_file() gives an empty string for a file it cannot open, so this stops the test before the
  // comparisons.
  ASSERT_EQ(english.rfind("<!DOCTYPE html><html lang=\"en\">", 0), 0u);
  for (const auto& c : cases) {
    std::string expected =
        replace_all(english, "lang=\"en\"", std::string("lang=\"") + c.lang + "\"");
    // The angle brackets keep the two uses apart: this pattern cannot match inside ">Signed in ·
    // tidewick<", which the next step handles.
    expected = replace_all(expected, ">Signed in<", std::string(">") + c.title + "<");
    expected = replace_all(expected, ">Signed in · tidewick<",
                           std::string(">") + c.title + " · tidewick<");
    expected = replace_all(expected, "You can close this window and return to tidewick.", c.body);
    EXPECT_EQ(result_page_html(c.accept_language), expected) << c.accept_language;
  }
}

TEST(ResultPage, ChoosesTheLanguageFromTheFirstEntryOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"ko-KR,ko;q=0.9,en-US;q=0.8", "ko"},
      {"en-US,ko;q=0.9", "en"},
      {"zh-TW", "zh"},
      {"  JA-jp", "ja"},
      {"\u3000\u00A0ko", "ko"},  // Unicode white space is trimmed too
      {"\tzh ,en", "zh"},
      {" ,ko", "en"},  // the first entry is empty
      {"k", "en"},
      {"*", "en"},
      {"de-DE", "en"},
      {"jp", "en"},
      {"", "en"},
      {"\xFFko", "en"},  // not UTF-8: nothing is trimmed, "\xFFk" is no language
  };
  for (const auto& [header, language] : cases) EXPECT_EQ(page_language(header), language) << header;
}

}  // namespace
}  // namespace tidewick::signin
