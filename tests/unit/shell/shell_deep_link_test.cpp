// Which deep links complete a desktop sign-in, the completion page they load,
// and how an event's payload is read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "deep_link.h"

namespace {

// Parses a test link or throws, so a malformed literal ends the test with its text instead of
// giving an empty Url.
weft::Url url(std::string_view text) {
  auto parsed = weft::parse_url(text);
  if (!parsed) throw std::runtime_error("test URL does not parse: " + std::string(text));
  return parsed.value();
}

// The completion page that an accepted link loads, or nothing for a skipped one.
std::optional<std::string> completion_for(std::string_view link, std::string_view server = "https://app.wexo.example") {
  // The second argument is the scheme taken as this program's own; sign_in_code gives a code only
  // for a link it accepts.
  const auto code = wexo::sign_in_code(url(link), "viduroded");
  if (!code) return std::nullopt;
  // The code goes into the server's completion page, and the whole URL is compared as text.
  return wexo::completion_url(url(server), *code).href();
}

// Every accepted case expects this prefix plus the code unchanged, since the allowed code
// characters need no encoding.
const std::string completion = "https://app.wexo.example/login/desktop/complete?code=";

struct LinkCase {
  const char* what;
  std::string link;
  // Empty when the link must be skipped.
  std::optional<std::string> loads;
};

TEST(ShellDeepLink, AcceptsOnlySignInLinksOfTheSchemeWithAValidFirstCode) {
  // 128 is the longest accepted code; the 129-character case just past it is rejected.
  const std::string code_128(128, 'a');
  // 124 capitals plus the four characters of the other allowed classes gives exactly 128.
  const std::string mixed_128 = std::string(124, 'Z') + "09-_";
  // Rules the cases trace: the scheme is matched after parsing lowercases it, the host must be
  // exactly auth, and only the query is read. The first code pair decides even when it is empty or
  // lacks "=". The value is percent-decoded before it is checked, and only ASCII letters, digits,
  // hyphen and underscore pass.
  const std::vector<LinkCase> cases = {
      {"a plain sign-in link", "viduroded://auth?code=abc123", completion + "abc123"},
      {"every character that a code may hold", "viduroded://auth?code=AZaz09-_", completion + "AZaz09-_"},
      {"the scheme in capitals (parsed to lower case)", "VIDURODED://auth?code=abc", completion + "abc"},
      {"the host in capitals", "viduroded://AUTH?code=abc", std::nullopt},
      {"another host", "viduroded://login?code=abc", std::nullopt},
      {"a subdomain of the host", "viduroded://x.auth?code=abc", std::nullopt},
      {"another flavor's scheme", "viduroded-dev://auth?code=abc", std::nullopt},
      {"a scheme that only begins like it", "vidurode://auth?code=abc", std::nullopt},
      {"no host", "viduroded:auth?code=abc", std::nullopt},
      {"no host, path only", "viduroded:///auth?code=abc", std::nullopt},
      {"a bare slash after the host", "viduroded://auth/?code=abc", completion + "abc"},
      {"a longer path after the host", "viduroded://auth/callback/x?code=abc", completion + "abc"},
      {"user, password and port are not looked at", "viduroded://me:pw@auth:81/?code=abc", completion + "abc"},
      {"a fragment is not looked at", "viduroded://auth?code=abc#code=zzz", completion + "abc"},
      {"no query", "viduroded://auth", std::nullopt},
      {"an empty query", "viduroded://auth?", std::nullopt},
      {"an empty query before a fragment", "viduroded://auth?#code=abc", std::nullopt},
      {"a query without a code pair", "viduroded://auth?state=abc", std::nullopt},
      {"a name that differs in case", "viduroded://auth?Code=abc", std::nullopt},
      {"another pair first", "viduroded://auth?state=xyz&code=abc", completion + "abc"},
      {"empty pieces are passed over", "viduroded://auth?&&code=abc&", completion + "abc"},
      {"the first code pair decides, a later one is ignored", "viduroded://auth?code=abc&code=", completion + "abc"},
      {"an empty first code, a valid later one", "viduroded://auth?code=&code=abc", std::nullopt},
      {"a code piece without \"=\"", "viduroded://auth?code", std::nullopt},
      {"a code piece without \"=\" before a valid one", "viduroded://auth?code&code=abc", std::nullopt},
      {"a code of 128 characters", "viduroded://auth?code=" + code_128, completion + code_128},
      {"a mixed code of 128 characters", "viduroded://auth?code=" + mixed_128, completion + mixed_128},
      {"a code of 129 characters", "viduroded://auth?code=" + code_128 + "a", std::nullopt},
      {"a percent-encoded letter in the value", "viduroded://auth?code=%41b%63", completion + "Abc"},
      {"a percent-encoded hyphen in the value", "viduroded://auth?code=a%2Db", completion + "a-b"},
      {"a percent-encoded letter in the name", "viduroded://auth?%63ode=abc", completion + "abc"},
      {"a \"+\" (a blank) in the value", "viduroded://auth?code=ab+c", std::nullopt},
      {"an encoded blank in the value", "viduroded://auth?code=ab%20c", std::nullopt},
      {"a \"%\" that stays a \"%\"", "viduroded://auth?code=ab%zz", std::nullopt},
      {"a dot in the value", "viduroded://auth?code=ab.c", std::nullopt},
      {"a non-ASCII letter in the value", "viduroded://auth?code=ab%C3%A9", std::nullopt},
      {"invalid UTF-8 in the value", "viduroded://auth?code=ab%FF", std::nullopt},
  };
  for (const LinkCase& c : cases) {
    // The link is streamed with its description so a failing case can be told apart in the loop.
    EXPECT_EQ(completion_for(c.link), c.loads) << c.what << ": " << c.link;
  }
}

// The completion page keeps the server's scheme, host, port and fragment, and replaces its path
// and query.
TEST(ShellDeepLink, CompletionReplacesPathAndQueryOfTheServerUrlAndKeepsItsFragment) {
  const struct {
    const char* server;
    const char* loads;
  } cases[] = {
      {"https://app.wexo.example", "https://app.wexo.example/login/desktop/complete?code=abc"},
      {"https://app.wexo.example:8443/base/path?x=1&y=2", "https://app.wexo.example:8443/login/desktop/complete?code=abc"},
      {"https://app.wexo.example/?#top", "https://app.wexo.example/login/desktop/complete?code=abc#top"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(completion_for("viduroded://auth?code=abc", c.server), c.loads) << c.server;
  }
}

// start is the offset where the query text begins; "&" is added only when something follows start.
// The last case shows the form encoding: a blank becomes "+", "*-._" stay, and "~", "/" and
// non-ASCII bytes are percent-encoded.
TEST(ShellDeepLink, AppendsTheCodePairFormEncodedAfterAnyPairThatFollowsTheStart) {
  const struct {
    const char* query;
    std::size_t start;
    const char* code;
    const char* result;
  } cases[] = {
      {"", 0, "abc", "code=abc"},
      {"x=1", 0, "abc", "x=1&code=abc"},
      {"https://h/?", 11, "abc", "https://h/?code=abc"},
      {"https://h/?x", 11, "abc", "https://h/?x&code=abc"},
      {"", 0, "a b*-._~/é", "code=a+b*-._%7E%2F%C3%A9"},
  };
  for (const auto& c : cases) {
    // The query is copied because append_code_query_pair changes its argument in place.
    std::string query = c.query;
    wexo::append_code_query_pair(query, c.start, c.code);
    EXPECT_EQ(query, c.result) << "'" << c.query << "' from " << c.start << " with " << c.code;
  }
}

struct PayloadCase {
  const char* what;
  const char* payload;
  std::optional<std::vector<std::string>> links;
};

// The payload is accepted only when it is one JSON array whose elements are all strings that parse
// as URLs, with white space allowed around it; any other element or trailing text rejects the
// whole payload.
TEST(ShellDeepLink, ReadsAPayloadOnlyWhenItIsWhollyAnArrayOfUrlStrings) {
  const std::vector<PayloadCase> cases = {
      {"one link", R"(["viduroded://auth?code=a"])", std::vector<std::string>{"viduroded://auth?code=a"}},
      {"two links in order, white space around",
       " \n[ \"viduroded://auth?code=a\" ,\t\"https://x.example/\" ] \r\n",
       std::vector<std::string>{"viduroded://auth?code=a", "https://x.example/"}},
      {"an empty array", "[]", std::vector<std::string>{}},
      {"a single string instead of an array", R"("viduroded://auth?code=a")", std::nullopt},
      {"an element that is not a URL", R"(["viduroded://auth?code=a", "not a url"])", std::nullopt},
      {"an element that is not a string", R"(["viduroded://auth?code=a", 1])", std::nullopt},
      {"a null element", R"([null])", std::nullopt},
      {"trailing text", R"(["viduroded://auth?code=a"] x)", std::nullopt},
      {"a second array", R"(["viduroded://auth?code=a"][])", std::nullopt},
      {"an unclosed array", R"(["viduroded://auth?code=a")", std::nullopt},
      {"an object", R"({"url": "viduroded://auth?code=a"})", std::nullopt},
      {"an empty payload", "", std::nullopt},
      {"white space only", "  ", std::nullopt},
  };
  for (const PayloadCase& c : cases) {
    const auto links = wexo::read_deep_link_payload(c.payload);
    std::optional<std::vector<std::string>> texts;
    if (links) {
      // emplace gives an empty vector, so an accepted empty array compares equal to an expected
      // empty list rather than to nullopt.
      texts.emplace();
      // Links are compared by their href text, which keeps their order.
      for (const weft::Url& link : *links) texts->push_back(link.href());
    }
    EXPECT_EQ(texts, c.links) << c.what << ": " << c.payload;
  }
}

}  // namespace
