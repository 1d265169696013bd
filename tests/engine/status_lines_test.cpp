/*
 * Feeds chunks of engine output to for_each_status_line and checks which lines reach the callback.
 * A helper collects those lines into a list, and the table compares the list with the expected
 * one, so order, number and exact text all count.
 */
#include "engine/status_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewick::engine {
namespace {

std::vector<std::string> statuses(std::string_view chunk) {
  std::vector<std::string> out;
  // Copies each view into a string at once, so the result does not depend on how long the view
  // stays valid.
  for_each_status_line(chunk, [&](std::string_view json) { out.emplace_back(json); });
  return out;
}

TEST(StatusLines, WhichLinesAreStatusLines) {
  using Out = std::vector<std::string>;
  const std::string ok = R"({"evt":"status","loggedIn":true})";
  struct Case {
    const char* name;
    std::string chunk;
    // An empty list means that the callback must not run at all.
    Out expected;
  } cases[] = {
      {"plain line", ok + "\n", {ok}},
      {"CRLF", ok + "\r\n", {ok}},
      {"no line feed at the end", ok, {ok}},
      {"surrounding white space", " \t" + ok + " \u3000\n", {ok}},
      {"extra members kept",
       R"({"evt":"status","x":{"y":[1,2]}})"
       "\n",
       {R"({"evt":"status","x":{"y":[1,2]}})"}},
      {"two lines in one chunk", ok + "\n" + ok + "\r\n", {ok, ok}},
      {"blank lines", "\n \n\r\n", {}},
      {"not JSON", "engine ready\n", {}},
      {"array",
       R"([{"evt":"status"}])"
       "\n",
       {}},
      {"no evt",
       R"({"loggedIn":true})"
       "\n",
       {}},
      {"evt in another case",
       R"({"evt":"Status"})"
       "\n",
       {}},
      {"evt a number",
       R"({"evt":1})"
       "\n",
       {}},
      {"trailing text", ok + " and more\n", {}},
      {"two objects on one line", ok + ok + "\n", {}},
      {"invalid UTF-8 drops the whole chunk", ok + "\n\xFF\n" + ok + "\n", {}},
      {"non-ASCII kept as is",
       R"({"evt":"status","root":"C:\\작업"})"
       "\n",
       {R"({"evt":"status","root":"C:\\작업"})"}},
  };
  // A mismatch does not stop the loop; the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(statuses(c.chunk), c.expected) << c.name;
}

}  // namespace
}  // namespace tidewick::engine
