// Domain names as the URL Standard reads them: UTS #46 ToASCII with hyphens
// and DNS lengths unchecked, bidi and joiner rules checked, nontransitional.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "weft/url.h"

namespace {

struct HostCase {
  std::string_view input;
  std::optional<std::string_view> host;  // nullopt: the URL is refused
};

// From web-platform-tests url/resources/toascii.json, each run as that file's
// harness runs it: as the host of "https://{input}/x".
const HostCase kToAsciiCases[] = {
    // Hyphens in the 3rd and 4th position, leading and trailing hyphens.
    {"aa--", "aa--"},
    {"a\u2020--", "xn--a---kp0a"},
    {"ab--c", "ab--c"},
    {"-x", "-x"},
    {"-\u2020", "xn----xhn"},
    {"-x.xn--zca", "-x.xn--zca"},
    {"-x.\u00DF", "-x.xn--zca"},
    {"x-.xn--zca", "x-.xn--zca"},
    {"x-.\u00DF", "x-.xn--zca"},
    // Empty labels.
    {"x..xn--zca", "x..xn--zca"},
    {"x..\u00DF", "x..xn--zca"},
    // Invalid Punycode, and Punycode with non-ASCII.
    {"xn--a", std::nullopt},
    {"xn--a.xn--zca", std::nullopt},
    {"xn--a.\u00DF", std::nullopt},
    {"xn--ls8h=", std::nullopt},
    {"xn--te\u0161la", std::nullopt},
    // Valid Punycode, alone and mixed.
    {"xn--zca.xn--zca", "xn--zca.xn--zca"},
    {"xn--zca.\u00DF", "xn--zca.xn--zca"},
    {"ab--c.xn--zca", "ab--c.xn--zca"},
    // ASCII labels that start with "xn--" must decode to something non-ASCII.
    {"xn--", std::nullopt},
    {"xn--.example", std::nullopt},
    {"xn--ASCII-", std::nullopt},
    {"ascii", "ascii"},
    // CheckJoiners.
    {"\u200D.example", std::nullopt},
    {"xn--1ug.example", std::nullopt},
    // CheckBidi.
    {"\u064Aa", std::nullopt},
    {"xn--a-yoc", std::nullopt},
    // Nontransitional: joiners and sharp s are kept.
    {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", "xn--10cl1a0b660p"},
    {"\u0646\u0627\u0645\u0647\u200C\u0627\u06CC", "xn--mgba3gch31f060k"},
    // U+FFFD, literal and in Punycode.
    {"\uFFFD.com", std::nullopt},
    {"xn--zn7c.com", std::nullopt},
    // No DNS length limits: labels over 63 code points, names over 253.
    {"x01234567890123456789012345678901234567890123456789012345678901x",
     "x01234567890123456789012345678901234567890123456789012345678901x"},
    {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
     "xn--x01234567890123456789012345678901234567890123456789012345678901-6963b"},
    {"x01234567890123456789012345678901234567890123456789012345678901x.xn--zca",
     "x01234567890123456789012345678901234567890123456789012345678901x.xn--zca"},
    {"x01234567890123456789012345678901234567890123456789012345678901x.\u00DF",
     "x01234567890123456789012345678901234567890123456789012345678901x.xn--zca"},
    {"01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "0123456789012345678901234567890123456789012345678.\u00DF",
     "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "0123456789012345678901234567890123456789012345678.xn--zca"},
    // Ignored code points, and a host that is nothing else.
    {"a\u00ADb", "ab"},
    {"a%C2%ADb", "ab"},
    {"\u00AD", std::nullopt},
    {"%C2%AD", std::nullopt},
    // UseSTD3ASCIIRules=false, after NFC and with ignored code points between.
    {"\u2260", "xn--1ch"},
    {"\u226E", "xn--gdh"},
    {"\u226F", "xn--hdh"},
    {"=\u0338", "xn--1ch"},
    {"<\u0338", "xn--gdh"},
    {">\u0338", "xn--hdh"},
    {"=\u00AD\u0338", "xn--1ch"},
    {"<\u00AD\u0338", "xn--gdh"},
    {">\u00AD\u0338", "xn--hdh"},
};

TEST(WeftUrlHost, MapsDomainsToAscii) {
  for (const HostCase& c : kToAsciiCases) {
    SCOPED_TRACE(std::string(c.input));
    const weft::Result<weft::Url> url = weft::parse_url("https://" + std::string(c.input) + "/x");
    if (c.host) {
      ASSERT_TRUE(url.ok()) << url.error().message;
      EXPECT_EQ(url->host(), *c.host);
    } else {
      EXPECT_FALSE(url.ok()) << url->href();
    }
  }
}

struct UrlCase {
  std::string_view input;
  std::optional<std::string_view> href;  // nullopt: the URL is refused
};

// The domain cases of web-platform-tests url/resources/urltestdata.json, and
// hosts that web engines load (a real emoji domain, symbols, '=' next to
// non-ASCII) or refuse (right-to-left labels mixing digit kinds).
const UrlCase kUrlCases[] = {
    {"http://www.foo\u3002bar.com", "http://www.foo.bar.com/"},
    {"http://\uFDD0zyx.com", std::nullopt},
    {"http://%ef%b7%90zyx.com", std::nullopt},
    {"https://\uFF27\uFF4F.com", "https://go.com/"},
    {"http://\uFF05\uFF14\uFF11.com", std::nullopt},
    {"http://%ef%bc%85%ef%bc%94%ef%bc%91.com", std::nullopt},
    {"http://\uFF05\uFF10\uFF10.com", std::nullopt},
    {"http://%ef%bc%85%ef%bc%90%ef%bc%90.com", std::nullopt},
    {"http://\u4F60\u597D\u4F60\u597D", "http://xn--6qqa088eba/"},
    {"https://fa\u00DF.ExAmPlE/", "https://xn--fa-hia.example/"},
    {"sc://fa\u00DF.ExAmPlE/", "sc://fa%C3%9F.ExAmPlE/"},
    {"http://GOO\u200B\u2060\uFEFFgoo.com", "http://googoo.com/"},
    {"http://\uFF10\uFF38\uFF43\uFF10\uFF0E\uFF10\uFF12\uFF15\uFF10\uFF0E\uFF10\uFF11", "http://192.168.0.1/"},
    {"http://%ef%bc%90%ef%bc%b8%ef%bd%83%ef%bc%90%ef%bc%8e%ef%bc%90%ef%bc%92%ef%bc%95%ef%bc%90"
     "%ef%bc%8e%ef%bc%90%ef%bc%91",
     "http://192.168.0.1/"},
    {"http://a.b.c.xn--pokxncvks", std::nullopt},
    {"http://10.0.0.xn--pokxncvks", std::nullopt},
    {"http://a.b.c.XN--pokxncvks", std::nullopt},
    {"http://a.b.c.Xn--pokxncvks", std::nullopt},
    {"http://10.0.0.XN--pokxncvks", std::nullopt},
    {"http://10.0.0.xN--pokxncvks", std::nullopt},
    {"https://\u00AD/", std::nullopt},
    {"https://%C2%AD/", std::nullopt},
    {"https://xn--/", std::nullopt},
    {"http://\u2603", "http://xn--n3h/"},
    {"https://%e2%98%83", "https://xn--n3h/"},
    {"ftp://%e2%98%83", "ftp://xn--n3h/"},
    {"http://xn--n3h/", "http://xn--n3h/"},
    {"http://xn--ls8h.la/", "http://xn--ls8h.la/"},
    {"http://\U0001F4A9.la/", "http://xn--ls8h.la/"},
    {"http://\u00FC=b/", "http://xn--=b-wka/"},
    {"http://a=b/", "http://a=b/"},
    {"http://-\u00FC-.example/", "http://xn-----xka.example/"},
    {"http://xn--6a/", std::nullopt},
    {"http://\u0627\u0031\u0661/", std::nullopt},
    {"http://\u0627\u0661\u0662/", "http://xn--mgb0jd/"},
    // Forbidden code points, also when mapping makes them or they stand next to non-ASCII.
    {"http://\u00FC%00/", std::nullopt},
    {"http://\u00FC%25/", std::nullopt},
    {"http://\u00FC\uFF05/", std::nullopt},
    {"http://\u00FC^/", std::nullopt},
};

TEST(WeftUrlHost, ParsesUrlsWithInternationalDomains) {
  for (const UrlCase& c : kUrlCases) {
    SCOPED_TRACE(std::string(c.input));
    const weft::Result<weft::Url> url = weft::parse_url(c.input);
    if (c.href) {
      ASSERT_TRUE(url.ok()) << url.error().message;
      EXPECT_EQ(url->href(), *c.href);
    } else {
      EXPECT_FALSE(url.ok()) << url->href();
    }
  }
}

}  // namespace
