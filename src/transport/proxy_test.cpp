#include "transport/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

namespace s3timer::transport {
namespace {

using Env = std::map<std::string, std::string>;

struct Case {
  const char* name;
  Env env;
  const char* target;
  const char* proxy;            // expected proxy URL, "" for direct
  const char* error = nullptr;  // when set: the choice fails with a text containing this
};

// A failing row names itself rather than its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

ProxyChoice Choose(const Env& env) {
  return ProxyChoice::FromEnvironment([&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

const Case kCases[] = {
    // Which variable serves which scheme, and upper case over lower case.
    {"NothingSet", {}, "http://s3.test/b", ""},
    {"HttpTarget", {{"HTTP_PROXY", "http://p:3128"}}, "http://s3.test/b", "http://p:3128"},
    {"HttpsTarget", {{"HTTPS_PROXY", "http://sp:8080"}}, "https://s3.test/b", "http://sp:8080"},
    {"HttpsProxyNotForHttp", {{"HTTPS_PROXY", "http://sp:8080"}}, "http://s3.test/", ""},
    {"HttpProxyNotForHttps", {{"HTTP_PROXY", "http://p:3128"}}, "https://s3.test/", ""},
    {"UpperWins",
     {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:2"}},
     "http://s3.test/",
     "http://upper:1"},
    {"EmptyUpperFallsBackToLower",
     {{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:2"}},
     "https://s3.test/",
     "http://lower:2"},
    {"LowerAlone", {{"http_proxy", "http://lower:2"}}, "http://s3.test/", "http://lower:2"},

    // Proxy values: supported schemes as given, anything else as an http proxy's address.
    {"HttpsScheme", {{"HTTP_PROXY", "https://p:443"}}, "http://s3.test/", "https://p:443"},
    {"Socks5", {{"HTTP_PROXY", "socks5://p:1080"}}, "http://s3.test/", "socks5://p:1080"},
    {"Socks5h", {{"HTTPS_PROXY", "socks5h://p:1080"}}, "https://s3.test/", "socks5h://p:1080"},
    {"UpperCaseSchemeLowered",
     {{"HTTP_PROXY", "HTTP://p:3128"}},
     "http://s3.test/",
     "http://p:3128"},
    {"UserInfoKept",
     {{"HTTP_PROXY", "http://u:pw@p:3128"}},
     "http://s3.test/",
     "http://u:pw@p:3128"},
    {"NoScheme",
     {{"HTTP_PROXY", "proxy.local:3128"}},
     "http://s3.test/",
     "http://proxy.local:3128"},
    {"NoSchemeAddress",
     {{"HTTP_PROXY", "10.1.2.3:3128"}},
     "http://s3.test/",
     "http://10.1.2.3:3128"},
    {"NoSchemeNoPort", {{"HTTP_PROXY", "proxy.local"}}, "http://s3.test/", "http://proxy.local"},
    {"NoSchemeUserInfo", {{"HTTP_PROXY", "u:pw@p:3128"}}, "http://s3.test/", "http://u:pw@p:3128"},
    {"OtherSchemeUnusable",
     {{"HTTP_PROXY", "ftp://p:21"}},
     "http://s3.test/",
     "",
     "invalid proxy address \"ftp://p:21\""},
    {"GarbageFailsRatherThanGoingDirect",
     {{"HTTPS_PROXY", "bad host:1"}},
     "https://s3.test/",
     "",
     "invalid proxy address \"bad host:1\""},

    // Never through a proxy: localhost and loopback addresses.
    {"Localhost", {{"HTTP_PROXY", "http://p:1"}}, "http://localhost:9000/", ""},
    {"LocalhostAnyCase", {{"HTTP_PROXY", "http://p:1"}}, "http://LocalHost./", ""},
    {"UnderLocalhost", {{"HTTP_PROXY", "http://p:1"}}, "http://s3.localhost/", ""},
    {"LoopbackV4", {{"HTTP_PROXY", "http://p:1"}}, "http://127.0.0.1:9000/", ""},
    {"LoopbackV4Range", {{"HTTPS_PROXY", "http://p:1"}}, "https://127.45.6.7/", ""},
    {"LoopbackV6", {{"HTTP_PROXY", "http://p:1"}}, "http://[::1]:9000/", ""},
    {"LoopbackMappedV6", {{"HTTP_PROXY", "http://p:1"}}, "http://[::ffff:127.0.0.1]/", ""},
    {"NotLoopback", {{"HTTP_PROXY", "http://p:1"}}, "http://128.0.0.1/", "http://p:1"},
    {"NameLikeLocalhost", {{"HTTP_PROXY", "http://p:1"}}, "http://notlocalhost/", "http://p:1"},

    // NO_PROXY names.
    {"NoProxyStar", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "http://s3.test/", ""},
    {"NoProxyStarAmongOthers",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "a.test, *"}},
     "http://s3.test/",
     ""},
    {"NoProxyExactHost",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "s3.test"}},
     "http://s3.test/",
     ""},
    {"NoProxyDomainCoversSubdomain",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "s3.test"}},
     "http://bucket.s3.test/",
     ""},
    {"NoProxyNotASuffixOfLabel",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "s3.test"}},
     "http://xs3.test/",
     "http://p:1"},
    {"NoProxyLeadingDotSubdomainsOnly",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", ".s3.test"}},
     "http://s3.test/",
     "http://p:1"},
    {"NoProxyLeadingDotSubdomain",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", ".s3.test"}},
     "http://b.s3.test/",
     ""},
    {"NoProxyStarDot",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*.s3.test"}},
     "http://b.s3.test/",
     ""},
    {"NoProxyCaseAndBlanks",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", " other.test ,\tS3.Test. ,"}},
     "http://B.s3.TEST/",
     ""},
    {"NoProxyUnrelated",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "other.test"}},
     "http://s3.test/",
     "http://p:1"},
    {"NoProxyLowerCase",
     {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "s3.test"}},
     "http://s3.test/",
     ""},
    {"NoProxyUpperWins",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "other.test"}, {"no_proxy", "s3.test"}},
     "http://s3.test/",
     "http://p:1"},
    {"NoProxyEmptyUpperFallsBack",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", ""}, {"no_proxy", "s3.test"}},
     "http://s3.test/",
     ""},
    {"NoProxyAppliesToHttps",
     {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "s3.test"}},
     "https://s3.test/",
     ""},

    // NO_PROXY ports: an explicit target port, or the scheme's default.
    {"NoProxyPortMatches",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "s3.test:9000"}},
     "http://s3.test:9000/",
     ""},
    {"NoProxyPortDiffers",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "s3.test:9000"}},
     "http://s3.test:9001/",
     "http://p:1"},
    {"NoProxyPortDefaultHttp",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "s3.test:80"}},
     "http://s3.test/",
     ""},
    {"NoProxyPortDefaultHttps",
     {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "s3.test:80"}},
     "https://s3.test/",
     "http://p:1"},
    {"NoProxyV6WithPort",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "[2001:db8::5]:8080"}},
     "http://[2001:db8::5]:8080/",
     ""},
    {"NoProxyV6WithOtherPort",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "[2001:db8::5]:8080"}},
     "http://[2001:db8::5]/",
     "http://p:1"},
    {"NoProxyV4WithPort",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.7:9000"}},
     "http://10.0.0.7:9000/",
     ""},

    // NO_PROXY addresses and ranges.
    {"NoProxyV4Address",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.7"}},
     "http://10.0.0.7:9000/",
     ""},
    {"NoProxyV4OtherAddress",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.7"}},
     "http://10.0.0.8/",
     "http://p:1"},
    {"NoProxyAddressIsNoDomain",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "0.0.7"}},
     "http://10.0.0.7/",
     "http://p:1"},
    {"NoProxyV4Range",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
     "http://10.200.3.4/",
     ""},
    {"NoProxyV4RangeOutside",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
     "http://11.0.0.1/",
     "http://p:1"},
    {"NoProxyV4OddPrefix",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "192.168.4.0/22"}},
     "http://192.168.7.255/",
     ""},
    {"NoProxyV4OddPrefixOutside",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "192.168.4.0/22"}},
     "http://192.168.8.0/",
     "http://p:1"},
    {"NoProxyV6Range",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "fc00::/7"}},
     "http://[fd12:3456::1]/",
     ""},
    {"NoProxyV6RangeOutside",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "fc00::/7"}},
     "http://[fe80::1]/",
     "http://p:1"},
    {"NoProxyV6Address",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "2001:DB8::5"}},
     "http://[2001:db8::5]/",
     ""},
    {"NoProxyRangeIsNoName",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
     "http://s3.test/",
     "http://p:1"},
    {"NoProxyBadEntriesSkipped",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/33, s3.test:99999, ok.test"}},
     "http://s3.test:99999/",
     "http://p:1"},

    // A CGI environment: HTTP_PROXY may come from the remote client and is refused.
    {"CgiRefusesHttpProxy",
     {{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}},
     "http://s3.test/",
     "",
     "refusing to use HTTP_PROXY"},
    {"CgiLowerCaseAllowed",
     {{"http_proxy", "http://p:1"}, {"REQUEST_METHOD", "GET"}},
     "http://s3.test/",
     "http://p:1"},
    {"CgiHttpsUnaffected",
     {{"HTTP_PROXY", "http://p:1"}, {"HTTPS_PROXY", "http://sp:2"}, {"REQUEST_METHOD", "POST"}},
     "https://s3.test/",
     "http://sp:2"},
    {"CgiEmptyMethodIsNoCgi",
     {{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", ""}},
     "http://s3.test/",
     "http://p:1"},
    {"CgiExemptTargetGoesDirect",
     {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "s3.test"}, {"REQUEST_METHOD", "GET"}},
     "http://s3.test/",
     ""},
    {"CgiLoopbackGoesDirect",
     {{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}},
     "http://127.0.0.1:9000/",
     ""},
};

class ProxyChoiceTest : public ::testing::TestWithParam<Case> {};

TEST(HidePassword, ReplacesThePasswordWhateverItHolds) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:p#SECRET@127.0.0.1:1", "http://user:xxxxx@127.0.0.1:1"},
      {"http://user:p/SECRET@127.0.0.1:1", "http://user:xxxxx@127.0.0.1:1"},
      {"http://user:p%zzSECRET@127.0.0.1:1", "http://user:xxxxx@127.0.0.1:1"},
      {"http://user:p@SECRET@127.0.0.1:1", "http://user:xxxxx@127.0.0.1:1"},
      {"user:p#SECRET@proxy:3128", "user:xxxxx@proxy:3128"},
      {"socks5://user@proxy:1080", "socks5://user@proxy:1080"},
      {"http://proxy:3128", "http://proxy:3128"},
  };
  for (const auto& [value, shown] : cases) EXPECT_EQ(HidePassword(value), shown) << value;
}

TEST(SplitProxyLogin, TakesTheUserInformationOutOfTheUrl) {
  struct SplitCase {
    const char* proxy;
    const char* address;
    bool names_user;
    const char* user;
    const char* password;
  };
  const SplitCase cases[] = {
      {"http://proxy:3128", "http://proxy:3128", false, "", ""},
      {"http://u:p@proxy:3128", "http://proxy:3128", true, "u", "p"},
      // The password runs to the last '@' and may hold ':' and escapes, which are decoded.
      {"https://u:p@s:s@proxy:1", "https://proxy:1", true, "u", "p@s:s"},
      {"socks5://us%40er:p%25w@proxy:1080", "socks5://proxy:1080", true, "us@er", "p%w"},
      {"socks5h://user@proxy:1080", "socks5h://proxy:1080", true, "user", ""},
      // An '@' after the authority belongs to the path.
      {"http://proxy:1/a@b", "http://proxy:1/a@b", false, "", ""},
  };
  for (const SplitCase& c : cases) {
    const ProxyLogin login = SplitProxyLogin(c.proxy);
    EXPECT_EQ(login.address, c.address) << c.proxy;
    EXPECT_EQ(login.names_user, c.names_user) << c.proxy;
    EXPECT_EQ(login.user, c.user) << c.proxy;
    EXPECT_EQ(login.password, c.password) << c.proxy;
  }
  // The decoded user and password, as an HTTP proxy is sent them.
  EXPECT_EQ(SplitProxyLogin("http://us%40er:p@proxy:1").basic_authorization, "Basic dXNAZXI6cA==");
  EXPECT_EQ(SplitProxyLogin("http://proxy:1").basic_authorization, "");
  EXPECT_EQ(HideProxyPassword("in 'http://u:pw@p:1' and 'http://u:pw@p:1'", "http://u:pw@p:1"),
            "in 'http://u:xxxxx@p:1' and 'http://u:xxxxx@p:1'");
}

TEST(ProxyChoiceFailure, ShowsNoPieceOfThePassword) {
  for (const char* value :
       {"http://user:p#SECRET@127.0.0.1:1", "http://user:p/SECRET@127.0.0.1:1",
        "http://user:p%zzSECRET@127.0.0.1:1", "user:p#SECRET@127.0.0.1:1", "bad host:p#SECRET@x"}) {
    auto proxy = Choose({{"HTTP_PROXY", value}}).ProxyFor(*util::ParseUrl("http://s3.test/"));
    ASSERT_FALSE(proxy) << value;
    const std::string& text = proxy.error().text();
    EXPECT_TRUE(text.starts_with("invalid proxy address \"")) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find(":p"), std::string::npos) << text;
    EXPECT_NE(text.find("xxxxx"), std::string::npos) << text;
  }
}

TEST_P(ProxyChoiceTest, ChoosesProxy) {
  const Case& c = GetParam();
  auto target = util::ParseUrl(c.target);
  ASSERT_TRUE(target.has_value()) << target.error().text();
  Result<std::string> proxy = Choose(c.env).ProxyFor(*target);
  if (c.error != nullptr) {
    ASSERT_FALSE(proxy.has_value()) << "got proxy " << *proxy;
    EXPECT_NE(proxy.error().text().find(c.error), std::string::npos) << proxy.error().text();
  } else {
    ASSERT_TRUE(proxy.has_value()) << proxy.error().text();
    EXPECT_EQ(*proxy, c.proxy);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyChoiceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// The environment is read once: later changes do not reach an existing choice.
TEST(ProxyChoice, ReadsEnvironmentOnce) {
  Env env{{"HTTP_PROXY", "http://p:1"}};
  int lookups = 0;
  ProxyChoice choice = ProxyChoice::FromEnvironment([&](const char* name) -> const char* {
    ++lookups;
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  const int after_setup = lookups;
  env["HTTP_PROXY"] = "http://other:2";
  env["NO_PROXY"] = "*";
  auto target = util::ParseUrl("http://s3.test/");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(choice.ProxyFor(*target).value_or("error"), "http://p:1");
  EXPECT_EQ(lookups, after_setup);
}

TEST(ProxyChoice, DefaultUsesNoProxy) {
  auto target = util::ParseUrl("https://s3.test/");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(ProxyChoice().ProxyFor(*target).value_or("error"), "");
}

}  // namespace
}  // namespace s3timer::transport
