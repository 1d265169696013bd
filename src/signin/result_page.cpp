/*
 * Builds the page that ends the sign-in in the browser, in one of four languages. The
 * Accept-Language value is cut down to a two-letter tag, the tag picks a row of texts, and the row
 * is joined with fixed markup into one string. Only the choice of row depends on the request: its
 * own text is not copied into the page, so there is nothing of it to escape.
 */
#include "signin/result_page.h"

#include "common/utf8.h"
#include "signin/mark_outline.h"

namespace tidewick::signin {
namespace {

struct PageTexts {
  std::string_view language;
  std::string_view title;
  std::string_view body;
};

// English must stay at index 3, the position texts_for falls back to. A language added here needs
// a two-letter lower-case tag, as page_language compares just two lowered letters.
constexpr PageTexts kTexts[] = {
    {"ko", "로그인 완료", "이 창을 닫고 타이드윌로 돌아가세요."},
    {"ja", "ログイン完了", "このウィンドウを閉じて tidewick に戻ってください。"},
    {"zh", "登录成功", "您可以关闭此窗口，返回 tidewick。"},
    {"en", "Signed in", "You can close this window and return to tidewick."},
};

constexpr std::string_view kStyle =
    "*{margin:0;padding:0;box-sizing:border-box}\n"
    "html,body{height:100%}\n"
    "body{background:#0915FF;color:#fff;font-family:'SUIT','SUIT Variable','Apple SD Gothic "
    "Neo','Pretendard',-apple-system,BlinkMacSystemFont,'Segoe "
    "UI',Roboto,sans-serif;display:flex;align-items:center;justify-content:center;-webkit-font-"
    "smoothing:antialiased}\n"
    "main{text-align:center;padding:40px;animation:f .4s ease both}\n"
    ".mark{margin-bottom:28px}\n"
    ".row{display:inline-flex;align-items:center;gap:9px;margin-bottom:10px}\n"
    "h1{font-size:24px;font-weight:700;letter-spacing:-.02em}\n"
    "p{font-size:15px;line-height:1.5;color:rgba(255,255,255,.72);margin-top:8px}\n"
    "@keyframes f{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}}\n";

// The tick is stroked in the page's background colour, so a change to that colour in kStyle
// belongs here too.
constexpr std::string_view kCheck =
    "<svg width=\"22\" height=\"22\" viewBox=\"0 0 24 24\" fill=\"none\" aria-hidden=\"true\">"
    "<circle cx=\"12\" cy=\"12\" r=\"11\" fill=\"#fff\"/>"
    "<path d=\"M7 12.5l3.2 3.2L17 9\" stroke=\"#0915FF\" stroke-width=\"2.4\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";

const PageTexts& texts_for(std::string_view language) {
  for (const auto& texts : kTexts) {
    if (texts.language == language) return texts;
  }
  return kTexts[3];
}

}  // namespace

std::string_view page_language(std::string_view accept_language) {
  // Without a comma, find gives npos and substr takes the whole value. For "KO-kr,en;q=0.8" the
  // first entry is "KO-kr", whose prefix "KO" is lowered to "ko".
  const std::string_view first =
      utf8::trim_whitespace(accept_language.substr(0, accept_language.find(',')));
  if (first.size() < 2) return "en";
  std::string prefix(first.substr(0, 2));
  for (char& c : prefix) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& texts : kTexts) {
    // Returns the table's view, which lives as long as the program; a view of `prefix` would
    // dangle.
    if (texts.language == prefix) return texts.language;
  }
  return "en";
}

std::string result_page_html(std::string_view accept_language) {
  const PageTexts& t = texts_for(page_language(accept_language));
  std::string page;
  page.reserve(2048);
  page += "<!DOCTYPE html><html lang=\"";
  page += t.language;
  page += "\"><head><meta charset=\"utf-8\">";
  page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  page += "<title>";
  page += t.title;
  page += " \u00B7 tidewick</title><style>\n";
  page += kStyle;
  page += "</style></head><body><main><div class=\"mark\">";
  page +=
      "<svg width=\"60\" height=\"58\" viewBox=\"0 0 48 46\" fill=\"none\" aria-hidden=\"true\">";
  page += "<path fill=\"#fff\" d=\"";
  page += kMarkOutline;
  page += "\"/></svg></div><div class=\"row\">";
  page += kCheck;
  page += "<h1>";
  page += t.title;
  page += "</h1></div><p>";
  page += t.body;
  page += "</p></main></body></html>";
  return page;
}

}  // namespace tidewick::signin
