/*
 * Tests how a flavor record is picked by key from a JSON document: a server URL, its allowed
 * navigation hosts and a scheme. select_flavor parses the whole document and returns the record
 * for the key, or an error whose full message, with line and column, the parameterized cases
 * compare. read_flavors and embedded_flavors_document cover the built-in document, and load_flavor
 * is checked for handing out a fresh value on each call. A death test shows that an error sent to
 * weft::fatal ends the process with one line on standard error.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "flavor.h"
#include "weft/fatal.h"

namespace {

using wexo::Flavor;

// Fields run serverUrl, allowNavigation, scheme, the same order the three-element array form uses.
const Flavor production{"https://app.wexo.example", {"app.wexo.example"}, "viduroded"};

struct SelectCase {
  std::string name;
  std::string document;
  std::string key;
  // Holding the Flavor means the case must succeed; holding a string means it must fail with
  // exactly that message.
  std::variant<Flavor, std::string> expected;  // the record, or the stop message
};

class ShellFlavorSelectTest : public testing::TestWithParam<SelectCase> {};

TEST_P(ShellFlavorSelectTest, SelectsTheRecordOrWordsTheStop) {
  const SelectCase& c = GetParam();
  const weft::Result<Flavor> flavor = wexo::select_flavor(c.document, c.key);
  // The variant's held type picks which branch the case checks.
  if (const auto* record = std::get_if<Flavor>(&c.expected)) {
    ASSERT_TRUE(flavor.ok()) << flavor.error().message;
    EXPECT_EQ(*flavor, *record);
  } else {
    // If selection wrongly succeeds, the streamed server URL shows which record was picked.
    ASSERT_FALSE(flavor.ok()) << "selected " << flavor->serverUrl;
    EXPECT_EQ(flavor.error().message, std::get<std::string>(c.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ShellFlavorSelectTest,
    testing::Values(
        SelectCase{"MembersInAnyOrder",
                   R"({"prod": {"scheme": "viduroded", "allowNavigation": ["app.wexo.example"],
                                "serverUrl": "https://app.wexo.example"}})",
                   "prod", production},
        SelectCase{"ExtraMemberIgnored",
                   R"({"prod": {"serverUrl": "https://app.wexo.example", "comment": {"any": [1, null, "x"]},
                                "allowNavigation": ["app.wexo.example"], "scheme": "viduroded"}})",
                   "prod", production},
        SelectCase{"ThreeElementArray", R"({"prod": ["https://app.wexo.example", ["app.wexo.example"], "viduroded"]})",
                   "prod", production},
        SelectCase{"RepeatedKeyKeepsTheLastRecord",
                   R"({"prod": ["https://old.example", ["old.example"], "old"],
                       "prod": ["https://app.wexo.example", ["app.wexo.example"], "viduroded"]})",
                   "prod", production},
        SelectCase{"OtherKeysCarriedAlong",
                   R"({"staging": ["https://staging.example", [], "s"], "prod": ["https://app.wexo.example",
                       ["app.wexo.example"], "viduroded"]})",
                   "staging", Flavor{"https://staging.example", {}, "s"}},
        SelectCase{"TrailingWhiteSpace", "{\"prod\": [\"https://x\", [\"x\"], \"s\"]}\n \t\r\n", "prod",
                   Flavor{"https://x", {"x"}, "s"}},
        SelectCase{"MissingSchemeInSelectedRecord",
                   "{\n"
                   "  \"prod\": {\n"
                   "    \"serverUrl\": \"https://app.wexo.example\",\n"
                   "    \"allowNavigation\": [\"app.wexo.example\"]\n"
                   "  }\n"
                   "}\n",
                   "prod", "flavors.json is valid: missing field `scheme` at line 5 column 3"},
        SelectCase{"MissingFieldInAnotherRecord",
                   "{\n"
                   "  \"dev\": {\"serverUrl\": \"https://dev.wexo.example\", \"scheme\": \"viduroded-dev\"},\n"
                   "  \"prod\": [\"https://app.wexo.example\", [\"app.wexo.example\"], \"viduroded\"]\n"
                   "}\n",
                   "prod", "flavors.json is valid: missing field `allowNavigation` at line 2 column 77"},
        SelectCase{"DuplicateField",
                   R"({"prod": {"scheme": "a", "serverUrl": "https://x", "allowNavigation": [], "scheme": "b"}})",
                   "prod", "flavors.json is valid: duplicate field `scheme` at line 1 column 82"},
        SelectCase{"TwoElementArray", R"({"prod": ["https://x", ["x"]]})", "prod",
                   "flavors.json is valid: invalid length 2, expected struct Flavor with 3 elements"
                   " at line 1 column 29"},
        SelectCase{"FourElementArray", R"({"prod": ["https://x", ["x"], "s", "extra"]})", "prod",
                   "flavors.json is valid: invalid length 4, expected struct Flavor with 3 elements"
                   " at line 1 column 43"},
        SelectCase{"RecordOfAnotherType", R"({"prod": 5})", "prod",
                   "flavors.json is valid: invalid type: integer `5`, expected struct Flavor at line 1 column 10"},
        SelectCase{"HostsNotAList",
                   R"({"prod": {"serverUrl": "https://x", "allowNavigation": "x", "scheme": "s"}})", "prod",
                   "flavors.json is valid: invalid type: string \"x\", expected a sequence at line 1 column 58"},
        SelectCase{"ServerUrlNotAString", R"({"prod": {"serverUrl": 5, "allowNavigation": [], "scheme": "s"}})",
                   "prod", "flavors.json is valid: invalid type: integer `5`, expected a string at line 1 column 24"},
        SelectCase{"TrailingText", "{\"prod\": [\"https://x\", [\"x\"], \"s\"]}\n// end\n", "prod",
                   "flavors.json is valid: trailing characters at line 2 column 1"},
        SelectCase{"NotAnObject", R"([["https://x", ["x"], "s"]])", "prod",
                   "flavors.json is valid: invalid type: sequence, expected a map at line 1 column 0"},
        SelectCase{"UnknownKey", R"({"prod": ["https://x", ["x"], "s"]})", "staging",
                   "unknown WEXO_FLAVOR staging \xE2\x80\x94 expected dev, uat or prod"}),
    [](const testing::TestParamInfo<SelectCase>& info) { return info.param.name; });

TEST(ShellFlavorTest, EmbeddedDocumentServesEveryDeployment) {
  // The built-in document must parse as a whole map, not just for the key in use.
  const weft::Result<std::map<std::string, Flavor>> flavors = wexo::read_flavors(wexo::embedded_flavors_document());
  ASSERT_TRUE(flavors.ok()) << flavors.error().message;
  // Exactly three deployments are expected.
  ASSERT_EQ(flavors->size(), 3u);
  for (const auto& [key, flavor] : *flavors) {
    SCOPED_TRACE(key);
    ASSERT_EQ(flavor.allowNavigation.size(), 1u);
    EXPECT_EQ(flavor.serverUrl, "https://" + flavor.allowNavigation[0]);
  }
  // Each deployment other than prod has its name as a suffix on the scheme.
  EXPECT_EQ(flavors->at("dev").scheme, "viduroded-dev");
  EXPECT_EQ(flavors->at("uat").scheme, "viduroded-uat");
  EXPECT_EQ(flavors->at("prod"), production);
}

TEST(ShellFlavorTest, EmbeddedDocumentHasNoRecordForOtherKeys) {
  const weft::Result<Flavor> flavor = wexo::select_flavor(wexo::embedded_flavors_document(), "staging");
  ASSERT_FALSE(flavor.ok());
  EXPECT_EQ(flavor.error().message, "unknown WEXO_FLAVOR staging \xE2\x80\x94 expected dev, uat or prod");
}

TEST(ShellFlavorTest, EachLoadIsIndependentOfEarlierOnes) {
  // The returned Flavor is changed in place to see whether a later load is affected.
  Flavor first = wexo::load_flavor();
  const Flavor untouched = first;
  first.serverUrl = "https://elsewhere.example";
  first.allowNavigation.clear();
  // The next call still returns the original values, so changes to one result do not reach the
  // next.
  EXPECT_EQ(wexo::load_flavor(), untouched);
}

// The stop path of load_flavor, on a broken document: one line on standard error and status 101.
TEST(ShellFlavorDeathTest, BrokenDocumentStopsTheProgram) {
  // Runs the same select-then-fatal steps as the stop path, so the test can feed it a broken
  // document.
  const auto select_or_stop = [](std::string_view document) {
    const weft::Result<Flavor> flavor = wexo::select_flavor(document, "prod");
    if (!flavor) weft::fatal(flavor.error().message);
  };
  // The pattern is anchored at both ends, so the message must be the only output and end with
  // exactly one newline.
  EXPECT_EXIT(select_or_stop(R"({"prod": {"serverUrl": "https://x", "allowNavigation": []}})"),
              testing::ExitedWithCode(weft::fatal_exit_status),
              "^flavors\\.json is valid: missing field `scheme` at line 1 column 58\n$");
}

}  // namespace
