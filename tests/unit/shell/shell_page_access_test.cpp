// What the shell tells pages and what it lets them call.
#include <gtest/gtest.h>

#include "page_capability.h"
#include "page_scripts.h"

namespace {

// Builds a flavor from server URL, allowed hosts and scheme, in that order, so each test can state
// one on a single line.
wexo::Flavor flavor(std::string server_url, std::vector<std::string> hosts, std::string scheme) {
  return {std::move(server_url), std::move(hosts), std::move(scheme)};
}

// Each script is a guarded assignment in which the flavor's values appear as JSON string literals,
// so the expected texts show their escaped form.
TEST(ShellPageScripts, SpliceTheFlavorInAsJsonText) {
  const auto production = flavor("https://app.wexo.example", {"app.wexo.example"}, "viduroded");
  EXPECT_EQ(wexo::server_url_script(production),
            "if (location.protocol === \"weft:\") window.WEXO_SERVER_URL = \"https://app.wexo.example\"");
  EXPECT_EQ(wexo::desktop_scheme_script(production),
            "if (window.opener === null && [\"app.wexo.example\"].includes(location.hostname)) "
            "window.WEXO_DESKTOP_SCHEME = \"viduroded\"");

  // Quotation marks and backslashes cannot end the statement early.
  const auto hostile = flavor("https://x\"; alert(1); \"\\", {}, "a\"b\\");
  // A quote becomes backslash-quote and a backslash doubles, so the injected statement stays
  // inside the string literal; an empty host list gives an empty array.
  EXPECT_EQ(wexo::server_url_script(hostile),
            "if (location.protocol === \"weft:\") window.WEXO_SERVER_URL = \"https://x\\\"; alert(1); \\\"\\\\\"");
  EXPECT_EQ(wexo::desktop_scheme_script(hostile),
            "if (window.opener === null && [].includes(location.hostname)) window.WEXO_DESKTOP_SCHEME = \"a\\\"b\\\\\"");
}

TEST(ShellPageCapability, GrantsTheTwoCommandsToTheMainWindowOnEachAllowedHost) {
  const auto capability =
      wexo::page_ipc_capability(flavor("https://app.wexo.example", {"app.wexo.example", "Other.Example"}, "v"));
  EXPECT_EQ(capability.identifier, "page-ipc");
  EXPECT_EQ(capability.description, "");
  EXPECT_FALSE(capability.local);
  EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(capability.webviews.empty());
  EXPECT_EQ(capability.permissions, (std::vector<std::string>{"allow-notify", "allow-set-badge"}));
  // Each host becomes an https pattern over every path, kept in the given order and letter case.
  EXPECT_EQ(capability.remote, (std::vector<std::string>{"https://app.wexo.example/*", "https://Other.Example/*"}));
  EXPECT_FALSE(capability.platforms);

  // An empty host list gives no remote list at all, not an empty one.
  EXPECT_FALSE(wexo::page_ipc_capability(flavor("https://a", {}, "v")).remote) << "no hosts, no remote list";
}

}  // namespace
