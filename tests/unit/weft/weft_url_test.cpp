#include "weft/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::literals;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct HrefCase {
  std::string_view input;
  std::string_view href;
};

// Absolute URLs that parse, and what they serialise to.
const HrefCase kHrefCases[] = {
    // Scheme case, default ports, bare host.
    {"HTTPS://Example.COM", "https://example.com/"},
    {"https://example.com:443/", "https://example.com/"},
    {"https://example.com:0443/x", "https://example.com/x"},
    {"http://example.com:80", "http://example.com/"},
    {"http://example.com:443/", "http://example.com:443/"},
    {"ws://h:80/", "ws://h/"},
    {"wss://h:443", "wss://h/"},
    {"ftp://h:21/", "ftp://h/"},
    {"https://example.com:/", "https://example.com/"},
    {"https://h:65535/", "https://h:65535/"},
    {"foo://h:80/", "foo://h:80/"},
    // Stripped and removed characters.
    {"  https://example.com/  ", "https://example.com/"},
    {"\x01\x1f https://example.com/\x00"sv, "https://example.com/"},
    {"ht\ttp://ex\nample.com/p\ra\tth", "http://example.com/path"},
    // Percent-encoding of path, query and fragment.
    {"https://example.com/a b", "https://example.com/a%20b"},
    {"https://example.com/\xC3\xBC", "https://example.com/%C3%BC"},
    {"https://h/a\0b"sv, "https://h/a%00b"},
    {"https://h/\x7F", "https://h/%7F"},
    {"https://h/\xFF", "https://h/%EF%BF%BD"},
    {"https://example.com/{}^`|", "https://example.com/%7B%7D%5E%60|"},
    {"https://example.com/?q=a b'\"<>", "https://example.com/?q=a%20b%27%22%3C%3E"},
    {"foo://h/?q=a b'", "foo://h/?q=a%20b'"},
    {"https://example.com/?{}|^`", "https://example.com/?{}|^`"},
    {"https://example.com/#a b<>`\"", "https://example.com/#a%20b%3C%3E%60%22"},
    {"https://example.com/#\xC3\xBC", "https://example.com/#%C3%BC"},
    {"https://example.com/a?b#c?d#e", "https://example.com/a?b#c?d#e"},
    {"https://example.com/%zz%2", "https://example.com/%zz%2"},
    {"https://h/%", "https://h/%"},
    // Userinfo.
    {"https://user:pa:ss@h/", "https://user:pa%3Ass@h/"},
    {"https://u@s@h/", "https://u%40s@h/"},
    {"https://:@h/", "https://h/"},
    {"https://u:@h/", "https://u@h/"},
    {"https://:p@h/", "https://:p@h/"},
    {"https://a b@h/", "https://a%20b@h/"},
    // Dot segments, also percent-encoded; backslashes in special URLs.
    {"https://h/a/./b/../c", "https://h/a/c"},
    {"https://h/a/%2e/b/%2E%2e/c", "https://h/a/c"},
    {"https://h/a/.%2E/c", "https://h/c"},
    {"https://h/a/..", "https://h/"},
    {"https://h/a/../../../b", "https://h/b"},
    {"https://h/a/.", "https://h/a/"},
    {"https://h/..a/.b/a.", "https://h/..a/.b/a."},
    {"https://h/a//b", "https://h/a//b"},
    {"https://h\\a\\b", "https://h/a/b"},
    {"https:\\\\h\\a", "https://h/a"},
    {"foo://h/a\\b", "foo://h/a\\b"},
    {"https:h/x", "https://h/x"},
    {"https:///h", "https://h/"},
    // Domains: case, percent-decoding, IDNA.
    {"https://B\xC3\x9C" "CHER.example/", "https://xn--bcher-kva.example/"},
    {"https://fa\xC3\x9F.de/", "https://xn--fa-hia.de/"},
    {"https://xn--BCHER-kva.example/", "https://xn--bcher-kva.example/"},
    {"https://b%C3%BCcher.example/", "https://xn--bcher-kva.example/"},
    {"https://\xC3\xBC\xE3\x80\x82" "com/", "https://xn--tda.com/"},
    {"https://EXAMPLE%2Ecom/", "https://example.com/"},
    {"https://a_b.example/", "https://a_b.example/"},
    {"https://ab--c.example/", "https://ab--c.example/"},
    {"https://example.com./", "https://example.com./"},
    {"http://./", "http://./"},
    // IPv4 in all its forms.
    {"http://0x7f.1/", "http://127.0.0.1/"},
    {"http://127.1/", "http://127.0.0.1/"},
    {"http://2130706433/", "http://127.0.0.1/"},
    {"http://0177.0.0.1/", "http://127.0.0.1/"},
    {"http://0x7F000001/", "http://127.0.0.1/"},
    {"http://192.168.0.1./", "http://192.168.0.1/"},
    {"http://4294967295/", "http://255.255.255.255/"},
    {"http://0x/", "http://0.0.0.0/"},
    {"http://%30x7f.1/", "http://127.0.0.1/"},
    {"http://1.2.3.08.example/", "http://1.2.3.08.example/"},
    {"foo://1.2.3/", "foo://1.2.3/"},
    // IPv6 parsing and serialisation.
    {"http://[0:0::1]/", "http://[::1]/"},
    {"http://[::]/", "http://[::]/"},
    {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
    {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
    {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},
    {"http://[1:2:3:4:5:6::]/", "http://[1:2:3:4:5:6::]/"},
    {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
    {"http://[ABCD::EF]:8080/", "http://[abcd::ef]:8080/"},
    {"foo://[::1]/", "foo://[::1]/"},
    // Opaque hosts of custom schemes keep their case; deep links.
    {"viduroded://AUTH?code=x", "viduroded://AUTH?code=x"},
    {"viduroded://auth/?code=abc", "viduroded://auth/?code=abc"},
    {"VIDURODED://auth?code=a", "viduroded://auth?code=a"},
    {"foo://h\xC3\xBC/", "foo://h%C3%BC/"},
    {"foo://h%C3%BC", "foo://h%C3%BC"},
    {"foo://", "foo://"},
    {"foo:///x", "foo:///x"},
    {"foo:/x", "foo:/x"},
    {"foo:/.//x", "foo:/.//x"},
    {"foo:////x", "foo:////x"},
    // Opaque paths.
    {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
    {"data:text/plain,a b", "data:text/plain,a b"},
    {"data:text/plain,a ?q", "data:text/plain,a%20?q"},
    {"data:text/plain,a #f", "data:text/plain,a%20#f"},
    {"about:blank", "about:blank"},
    {"ABOUT:BLANK", "about:BLANK"},
    {"mailto:\xC3\xBC\x01x", "mailto:%C3%BC%01x"},
    {"sc:\\../", "sc:\\../"},
    // file: URLs and Windows drive letters.
    {"file:///C:/x", "file:///C:/x"},
    {"file:///C|/x", "file:///C:/x"},
    {"file://C:/x", "file:///C:/x"},
    {"file:///C:/../..", "file:///C:/"},
    {"file://localhost/etc/x", "file:///etc/x"},
    {"file://LOCALHOST/x", "file:///x"},
    {"file://server/share", "file://server/share"},
    {"file:\\\\h\\x", "file://h/x"},
    {"file:/x", "file:///x"},
    {"file:x", "file:///x"},
    {"file:", "file:///"},
    {"FILE:///x", "file:///x"},
};

TEST(WeftUrlParse, SerialisesAbsoluteUrls) {
  for (const HrefCase& c : kHrefCases) {
    SCOPED_TRACE(std::string(c.input));
    const weft::Result<weft::Url> url = weft::parse_url(c.input);
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(url->href(), c.href);
    // The serialisation is a fixed point of the parser.
    const weft::Result<weft::Url> again = weft::parse_url(url->href());
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->href(), c.href);
  }
}

struct ComponentCase {
  std::string_view input;
  std::string_view scheme;
  std::string_view username;
  std::string_view password;
  std::optional<std::string_view> host;
  std::optional<std::uint16_t> port;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

const ComponentCase kComponentCases[] = {
    {"https://user:pass@Example.com:8080/p/a?q=1#frag", "https", "user", "pass", "example.com", 8080,
     "/p/a", "q=1", "frag"},
    {"viduroded://AUTH?code=x", "viduroded", "", "", "AUTH", std::nullopt, "", "code=x", std::nullopt},
    {"viduroded://auth/?code=abc", "viduroded", "", "", "auth", std::nullopt, "/", "code=abc",
     std::nullopt},
    {"https://h/?", "https", "", "", "h", std::nullopt, "/", "", std::nullopt},
    {"https://h/#", "https", "", "", "h", std::nullopt, "/", std::nullopt, ""},
    {"https://h:443/", "https", "", "", "h", std::nullopt, "/", std::nullopt, std::nullopt},
    {"http://[::1]:80/", "http", "", "", "[::1]", std::nullopt, "/", std::nullopt, std::nullopt},
    {"foo://h:0/", "foo", "", "", "h", 0, "/", std::nullopt, std::nullopt},
    {"file:///x", "file", "", "", "", std::nullopt, "/x", std::nullopt, std::nullopt},
    {"foo:/.//x", "foo", "", "", std::nullopt, std::nullopt, "//x", std::nullopt, std::nullopt},
    {"mailto:a@b?subject=x", "mailto", "", "", std::nullopt, std::nullopt, "a@b", "subject=x",
     std::nullopt},
    {"about:blank", "about", "", "", std::nullopt, std::nullopt, "blank", std::nullopt, std::nullopt},
    {"data:,x#y", "data", "", "", std::nullopt, std::nullopt, ",x", std::nullopt, "y"},
};

TEST(WeftUrlParse, ExposesComponents) {
  for (const ComponentCase& c : kComponentCases) {
    SCOPED_TRACE(std::string(c.input));
    const weft::Result<weft::Url> url = weft::parse_url(c.input);
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->username(), c.username);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->has_host(), c.host.has_value());
    EXPECT_EQ(url->host(), c.host.value_or(""));
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
  }
}

TEST(WeftUrlParse, ReadUrlPartsCopiesTheComponents) {
  const weft::Result<weft::Url> url = weft::parse_url("https://Example.com:8443/a?b#c");
  ASSERT_TRUE(url.ok());
  const weft::UrlParts parts = weft::read_url_parts(*url);
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.host, "example.com");
  EXPECT_EQ(parts.port, 8443);
  EXPECT_EQ(parts.path, "/a");
  EXPECT_EQ(parts.query, "b");
  EXPECT_EQ(parts.fragment, "c");

  const weft::Result<weft::Url> opaque = weft::parse_url("mailto:x");
  ASSERT_TRUE(opaque.ok());
  const weft::UrlParts opaque_parts = weft::read_url_parts(*opaque);
  EXPECT_EQ(opaque_parts.host, std::nullopt);
  EXPECT_EQ(opaque_parts.port, std::nullopt);
  EXPECT_EQ(opaque_parts.query, std::nullopt);
  EXPECT_EQ(opaque_parts.fragment, std::nullopt);
}

TEST(WeftUrlParse, ComparesBySerialisation) {
  const weft::Result<weft::Url> a = weft::parse_url("HTTPS://H:443");
  const weft::Result<weft::Url> b = weft::parse_url("https://h/");
  const weft::Result<weft::Url> c = weft::parse_url("https://h/x");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_TRUE(*a == *b);
  EXPECT_FALSE(*a == *c);
}

struct FailureCase {
  std::string_view input;
  std::string_view message;
};

const FailureCase kFailureCases[] = {
    {"", "relative URL without a base"},
    {"example.com", "relative URL without a base"},
    {"//h/x", "relative URL without a base"},
    {"1http://h/", "relative URL without a base"},
    {"%", "relative URL without a base"},
    {"\0"sv, "relative URL without a base"},
    {"https://", "empty host"},
    {"https://u@/", "empty host"},
    {"https://u@", "empty host"},
    {"http://:80/", "empty host"},
    {"https://h:65536/", "invalid port number"},
    {"https://h:99999999999999999999999/", "invalid port number"},
    {"https://h:8a/", "invalid port number"},
    {"https://h:-1/", "invalid port number"},
    {"http://h:80:80/", "invalid port number"},
    {"http://[::1]:x/", "invalid port number"},
    {"http://1.2.3.4.5/", "invalid IPv4 address"},
    {"http://256.256.256.256/", "invalid IPv4 address"},
    {"http://1.2.3.256/", "invalid IPv4 address"},
    {"http://1.16777216/", "invalid IPv4 address"},
    {"http://4294967296/", "invalid IPv4 address"},
    {"http://0x100000000/", "invalid IPv4 address"},
    {"http://1.2.3.09/", "invalid IPv4 address"},
    {"http://foo.09/", "invalid IPv4 address"},
    {"http://foo.0x1/", "invalid IPv4 address"},
    {"http://[/", "invalid IPv6 address"},
    {"http://[::1/", "invalid IPv6 address"},
    {"http://[::1]x/", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7]/", "invalid IPv6 address"},
    {"http://[1::2::3]/", "invalid IPv6 address"},
    {"http://[:1]/", "invalid IPv6 address"},
    {"http://[1:]/", "invalid IPv6 address"},
    {"http://[12345::]/", "invalid IPv6 address"},
    {"http://[g::1]/", "invalid IPv6 address"},
    {"http://[::1.2.3]/", "invalid IPv6 address"},
    {"http://[::1.2.3.4.5]/", "invalid IPv6 address"},
    {"http://[::01.2.3.4]/", "invalid IPv6 address"},
    {"http://[::1.2.3.256]/", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "invalid IPv6 address"},
    {"https://exa mple.com/", "invalid domain character"},
    {"https://exa<mple/", "invalid domain character"},
    {"https://exa%25mple/", "invalid domain character"},
    {"https://ex%ample/", "invalid domain character"},
    {"https://h%00/", "invalid domain character"},
    {"https://ex\0ample.com/"sv, "invalid domain character"},
    {"https://h\xEF\xBC\x9C/", "invalid domain character"},  // fullwidth '<' maps to '<'
    {"foo://h\\a", "invalid domain character"},
    {"foo://a b/", "invalid domain character"},
    {"foo://h^/", "invalid domain character"},
    {"file://h:80/", "invalid domain character"},
    {"https://xn--a/", "invalid international domain name"},
    {"https://%C2%AD/", "invalid international domain name"},
    {"https://%FF/", "invalid international domain name"},
    {"https://a\xE2\x80\x8D" "b/", "invalid international domain name"},
};

TEST(WeftUrlParse, RejectsInvalidUrls) {
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(std::string(c.input));
    const weft::Result<weft::Url> url = weft::parse_url(c.input);
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_EQ(url.error().message, c.message);
  }
}

struct RelativeCase {
  std::string_view base;
  std::string_view input;
  std::optional<std::string_view> href;  // nullopt: parsing fails
};

const RelativeCase kRelativeCases[] = {
    {"https://example.com/a/b?q#f", "c", "https://example.com/a/c"},
    {"https://example.com/a/b?q#f", "../c", "https://example.com/c"},
    {"https://example.com/a/b?q#f", "../../../../x", "https://example.com/x"},
    {"https://example.com/a/b?q#f", "./", "https://example.com/a/"},
    {"https://example.com/a/b?q#f", "/c", "https://example.com/c"},
    {"https://example.com/a/b?q#f", "//other.org/x", "https://other.org/x"},
    {"https://example.com/a/b?q#f", "\\\\other\\x", "https://other/x"},
    {"https://example.com/a/b?q#f", "?x", "https://example.com/a/b?x"},
    {"https://example.com/a/b?q#f", "#g", "https://example.com/a/b?q#g"},
    {"https://example.com/a/b?q#f", "", "https://example.com/a/b?q"},
    {"https://example.com/a/b?q#f", "https:c", "https://example.com/a/c"},
    {"https://example.com/a/b?q#f", "http:c", "http://c/"},
    {"https://example.com/a/b?q#f", "mailto:x", "mailto:x"},
    {"https://example.com/a/b?q#f", "viduroded://auth?code=1", "viduroded://auth?code=1"},
    {"https://u:p@example.com:8080/a", "b", "https://u:p@example.com:8080/b"},
    {"https://u:p@example.com:8080/a", "//h/", "https://h/"},
    {"foo://h/a/b", "c", "foo://h/a/c"},
    {"foo://h/a/b", "../..", "foo://h/"},
    {"foo://h/a/b", "\\c", "foo://h/a/\\c"},
    {"mailto:a@b", "#frag", "mailto:a@b#frag"},
    {"mailto:a@b", "x", std::nullopt},
    {"file:///C:/dir/f", "/x", "file:///C:/x"},
    {"file:///C:/dir/f", "..", "file:///C:/"},
    {"file:///C:/dir/f", "D|/y", "file:///D:/y"},
    {"file://h/dir/f", "g", "file://h/dir/g"},
    {"file://h/dir/f", "?q", "file://h/dir/f?q"},
};

TEST(WeftUrlParse, ResolvesAgainstABase) {
  for (const RelativeCase& c : kRelativeCases) {
    SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.input));
    const weft::Result<weft::Url> base = weft::parse_url(c.base);
    ASSERT_TRUE(base.ok()) << base.error().message;
    const weft::Result<weft::Url> url = weft::parse_url(c.input, *base);
    if (!c.href) {
      EXPECT_FALSE(url.ok());
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(url->href(), *c.href);
  }
}

struct HostileCase {
  const char* name;
  std::string input;
  std::optional<std::string> href;  // nullopt: parsing fails
};

// Large or deeply nested input gives a defined answer in linear work, without
// recursion; run under the sanitizers it must show no memory fault either.
std::vector<HostileCase> hostile_cases() {
  const std::string long_label(100000, 'a');
  return {
      {"long path", "https://h/" + long_label, "https://h/" + long_label},
      {"long host", "https://" + long_label + "/", "https://" + long_label + "/"},
      {"long opaque host", "foo://" + long_label, "foo://" + long_label},
      {"long query", "https://h/?" + repeat("\"", 100000), "https://h/?" + repeat("%22", 100000)},
      {"long non-ASCII host", "https://" + repeat("\xC3\xBC", 50000) + "/", std::nullopt},
      {"many non-ASCII labels", "https://" + repeat("\xC3\xBC.", 30000) + "de/",
       "https://" + repeat("xn--tda.", 30000) + "de/"},
      {"many at signs", "https://" + repeat("@", 100000) + "h/",
       "https://" + repeat("%40", 99999) + "@h/"},
      {"nested dot-dot", "https://h/" + repeat("../", 50000) + "x", "https://h/x"},
      {"deep path then dot-dot", "https://h/" + repeat("a/", 50000) + repeat("../", 50000),
       "https://h/"},
      {"encoded dot-dot", "https://h/" + repeat("%2e%2E/", 30000), "https://h/"},
      {"many slashes", "foo:" + repeat("/", 100000), "foo://" + repeat("/", 99998)},
      {"huge port", "https://h:" + repeat("9", 100000) + "/", std::nullopt},
      {"zero-padded port", "https://h:" + repeat("0", 100000) + "8080/", "https://h:8080/"},
      {"huge IPv4 number", "http://" + repeat("9", 100000) + "/", std::nullopt},
      {"many IPv4 parts", "http://" + repeat("1.", 50000) + "1/", std::nullopt},
      {"long IPv6", "http://[" + repeat("1:", 50000) + "]/", std::nullopt},
      {"nested brackets", "http://" + repeat("[", 100000), std::nullopt},
      {"only tabs and newlines", repeat("\t\n\r", 30000), std::nullopt},
      {"only percent signs", repeat("%", 100000), std::nullopt},
      {"percent signs in an opaque path", "a:" + repeat("%", 100000), "a:" + repeat("%", 100000)},
      {"NULs in the path", "https://h/" + std::string(1000, '\0') + "x",
       "https://h/" + repeat("%00", 1000) + "x"},
      {"invalid UTF-8", "https://h/" + repeat("\xC3", 1000), "https://h/" + repeat("%EF%BF%BD", 1000)},
  };
}

TEST(WeftUrlParse, HostileInputGivesDefinedResults) {
  for (const HostileCase& c : hostile_cases()) {
    SCOPED_TRACE(c.name);
    const weft::Result<weft::Url> url = weft::parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.ok());
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(url->href(), *c.href);
  }
}

TEST(WeftUrlParse, HostileRelativeInputAgainstABase) {
  const weft::Result<weft::Url> base = weft::parse_url("https://h/" + repeat("a/", 1000));
  ASSERT_TRUE(base.ok());
  const weft::Result<weft::Url> up = weft::parse_url(repeat("../", 100000) + "x", *base);
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(up->href(), "https://h/x");
  const weft::Result<weft::Url> file_base = weft::parse_url("file:///C:/");
  ASSERT_TRUE(file_base.ok());
  const weft::Result<weft::Url> file_up = weft::parse_url(repeat("..\\", 100000), *file_base);
  ASSERT_TRUE(file_up.ok());
  EXPECT_EQ(file_up->href(), "file:///C:/");
}

// ---- application/x-www-form-urlencoded ----

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct DecodeCase {
  std::string_view query;
  Pairs pairs;
};

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(WeftUrlForm, DecodesQueryPairs) {
  const DecodeCase cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"", {}},
      {"&&a=1&&", {{"a", "1"}}},
      {"code", {{"code", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"=v", {{"", "v"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"%2B=%20", {{"+", " "}}},
      {"%zz=%4&%=%%41", {{"%zz", "%4"}, {"%", "%A"}}},
      {"c%6Fde=x&code=y", {{"code", "x"}, {"code", "y"}}},
      {"x=%C3%BC%F0%9F%92%A9", {{"x", "\xC3\xBC\xF0\x9F\x92\xA9"}}},
      {"%FF=%E2%82", {{kReplacement, kReplacement}}},
      {"s=%ED%A0%80", {{"s", kReplacement + kReplacement + kReplacement}}},
      {"b=%C3%28", {{"b", kReplacement + "("}}},
      {"n=%00", {{"n", std::string(1, '\0')}}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.query));
    EXPECT_EQ(weft::decode_query_pairs(c.query), c.pairs);
  }
}

TEST(WeftUrlForm, EncodesBytes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"aZ09*-._", "aZ09*-._"},
      {"a b", "a+b"},
      {"~!'()", "%7E%21%27%28%29"},
      {"+&=%", "%2B%26%3D%25"},
      {"\xC3\xBC", "%C3%BC"},
      {"\0\xFF"sv, "%00%FF"},
      {"", ""},
  };
  for (const auto& [bytes, encoded] : cases) {
    SCOPED_TRACE(std::string(bytes));
    EXPECT_EQ(weft::form_urlencode(bytes), encoded);
    // Decoding gives the bytes back (they are valid UTF-8 here except 0xFF).
    if (bytes.find('\xFF') == std::string_view::npos && !bytes.empty()) {
      const Pairs pairs = weft::decode_query_pairs("x=" + std::string(encoded));
      ASSERT_EQ(pairs.size(), 1u);
      EXPECT_EQ(pairs[0].second, bytes);
    }
  }
}

TEST(WeftUrlForm, AppendsPairs) {
  struct Case {
    std::string query;
    std::size_t start;
    std::string_view name;
    std::string_view value;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", 0, "code", "abc", "code=abc"},
      {"x=1", 0, "code", "abc", "x=1&code=abc"},
      {"https://h/?", 11, "code", "a b", "https://h/?code=a+b"},
      {"https://h/?x=1", 11, "a&b", "=", "https://h/?x=1&a%26b=%3D"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.query);
    weft::append_form_pair(c.query, c.start, c.name, c.value);
    EXPECT_EQ(c.query, c.expected);
  }
}

// ---- edit_url ----

struct EditCase {
  std::string_view url;
  std::optional<std::string_view> path;                      // nullopt: path left alone
  std::optional<std::optional<std::string_view>> query;      // nullopt: query left alone
  std::string_view expected;
};

TEST(WeftUrlEdit, ReplacesPathAndQuery) {
  const EditCase cases[] = {
      {"https://example.com", "/login/desktop/complete", std::optional<std::string_view>("code=abc"),
       "https://example.com/login/desktop/complete?code=abc"},
      {"https://example.com/old?x=1#frag", "/login/desktop/complete",
       std::optional<std::string_view>("code=abc"),
       "https://example.com/login/desktop/complete?code=abc#frag"},
      {"https://h/p?q#f", std::nullopt, std::optional<std::string_view>(), "https://h/p#f"},
      {"https://h/p?q#f", std::nullopt, std::optional<std::string_view>(""), "https://h/p?#f"},
      {"https://h/p", std::nullopt, std::optional<std::string_view>("a b#c'"), "https://h/p?a%20b%23c%27"},
      {"foo://h/p", std::nullopt, std::optional<std::string_view>("'"), "foo://h/p?'"},
      {"https://h/p", "/a b/./c/../d", std::nullopt, "https://h/a%20b/d"},
      {"https://h/p?q", "x?y#z", std::nullopt, "https://h/x%3Fy%23z?q"},
      {"https://h/p", "\\a\\b", std::nullopt, "https://h/a/b"},
      {"https://h/p", "", std::nullopt, "https://h/"},
      {"foo://h/p", "", std::nullopt, "foo://h"},
      {"foo:/p", "//y", std::nullopt, "foo:/.//y"},
      {"file:///a", "c|/x", std::nullopt, "file:///c:/x"},
      {"mailto:x", "/y", std::nullopt, "mailto:x"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    const weft::Result<weft::Url> url = weft::parse_url(c.url);
    ASSERT_TRUE(url.ok()) << url.error().message;
    const weft::Url edited = weft::edit_url(*url, [&](weft::UrlEditor& editor) {
      if (c.path) editor.set_path(*c.path);
      if (c.query) editor.set_query(*c.query);
    });
    EXPECT_EQ(edited.href(), c.expected);
    const weft::Result<weft::Url> reparsed = weft::parse_url(edited.href());
    ASSERT_TRUE(reparsed.ok());
    EXPECT_EQ(reparsed->href(), edited.href());
  }
}

TEST(WeftUrlEdit, BuildsTheCompletionUrlFromAFormPair) {
  const weft::Result<weft::Url> server = weft::parse_url("https://example.com#top");
  ASSERT_TRUE(server.ok());
  const weft::Url done = weft::edit_url(*server, [](weft::UrlEditor& editor) {
    editor.set_path("/login/desktop/complete");
    std::string query;
    weft::append_form_pair(query, 0, "code", "A-b_9");
    editor.set_query(query);
  });
  EXPECT_EQ(done.href(), "https://example.com/login/desktop/complete?code=A-b_9#top");
  EXPECT_EQ(done.path(), "/login/desktop/complete");
  EXPECT_EQ(done.query(), "code=A-b_9");
  EXPECT_EQ(done.fragment(), "top");
}

}  // namespace
