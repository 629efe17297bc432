// The benchmark binary's behaviour where no object store is needed: set-up failures, the fatal
// line, the sample stream's header and what a failed write of it does.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/run_binary.h"
#include "support/test_server.h"

namespace s3timer::test_support {
namespace {

constexpr std::string_view kHeader = "endpoint,nanoseconds\n";

struct SetUpCase {
  const char* name;
  const char* endpoint;  // nullptr: ENDPOINT unset
  bool ssl;
  std::string message;  // the fatal line's message
};

void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.name; }

class SetUpFailure : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(SetUpFailure, PrintsTheCheckTextAfterTheHeaderAndExitsOne) {
  const SetUpCase& c = GetParam();
  RunOptions options;
  if (c.endpoint != nullptr) options.env["ENDPOINT"] = c.endpoint;
  if (c.ssl) options.env["SSL"] = "";
  options.env["TZ"] = "UTC";
  ExpectFailedRun(RunS3timer(options), c.message);
}

const std::string kLongName(256, 'a');

INSTANTIATE_TEST_SUITE_P(
    EndpointCheck, SetUpFailure,
    ::testing::Values(
        SetUpCase{"Unset", nullptr, false,
                  "failed connectEndpoint:  does not follow ip address or domain name standards."},
        SetUpCase{"Empty", "", false,
                  "failed connectEndpoint:  does not follow ip address or domain name standards."},
        SetUpCase{"SlashWithoutPort", "localhost/", false,
                  "failed connectEndpoint: localhost/ does not follow ip address or domain name "
                  "standards."},
        SetUpCase{"PathAfterPort", "localhost:9000/data", false,
                  "failed connectEndpoint url cannot have fully qualified paths."},
        SetUpCase{"SchemeInValue", "http://localhost:9000", false,
                  "failed connectaddress http://localhost:9000: too many colons in address"},
        SetUpCase{"BareIpv6", "::1", false,
                  "failed connectaddress ::1: too many colons in address"},
        SetUpCase{"BracketsWithoutPort", "[::1]", false,
                  "failed connectaddress [::1]: missing port in address"},
        SetUpCase{"UnclosedBracket", "[::1:9000", false,
                  "failed connectaddress [::1:9000: missing ']' in address"},
        SetUpCase{"StrayOpenBracket", "a[b:9000", false,
                  "failed connectaddress a[b:9000: unexpected '[' in address"},
        SetUpCase{"StrayCloseBracket", "a]b:9000", false,
                  "failed connectaddress a]b:9000: unexpected ']' in address"},
        SetUpCase{"NonNumericPort", "localhost:abc", false,
                  "failed connectparse \"http://localhost:abc\": invalid port \":abc\" after host"},
        SetUpCase{"NonNumericPortOverTls", "localhost:abc", true,
                  "failed connectparse \"https://localhost:abc\": invalid port \":abc\" after "
                  "host"},
        SetUpCase{"LeadingSpace", " localhost", false,
                  "failed connectparse \"http:// localhost\": invalid character \" \" in host "
                  "name"},
        SetUpCase{"LeadingUnderscore", "_myhost", false,
                  "failed connectEndpoint: _myhost does not follow ip address or domain name "
                  "standards."},
        SetUpCase{"TrailingHyphen", "myhost-", false,
                  "failed connectEndpoint: myhost- does not follow ip address or domain name "
                  "standards."},
        SetUpCase{"TooLong", kLongName.c_str(), false,
                  "failed connectEndpoint: " + kLongName +
                      " does not follow ip address or domain name standards."},
        SetUpCase{"AmazonLookalike", "bucket.s3.amazonaws.com", false,
                  "failed connectAmazon S3 endpoint should be 's3.amazonaws.com'."},
        SetUpCase{"GoogleLookalike", "www.googleapis.com", false,
                  "failed connectGoogle Cloud Storage endpoint should be "
                  "'storage.googleapis.com'."}),
    [](const ::testing::TestParamInfo<SetUpCase>& info) { return std::string(info.param.name); });

// What a server says reaches the fatal line; however it is framed, it stays on that one line and
// cannot forge a line of its own.
struct ServerWordsCase {
  const char* name;
  Reply refusal;        // the answer to the bucket's creation
  std::string message;  // the fatal line's message
};

void PrintTo(const ServerWordsCase& c, std::ostream* os) { *os << c.name; }

class ServerWords : public ::testing::TestWithParam<ServerWordsCase> {};

TEST_P(ServerWords, StayOnTheOneFatalLine) {
  const ServerWordsCase& c = GetParam();
  TestServer server;
  server.SetHandler([&c](const RecordedRequest&) { return c.refusal; });
  RunOptions options;
  options.env = {{"ENDPOINT", server.endpoint()},
                 {"AWS_ACCESS_KEY_ID", "AKID"},
                 {"AWS_SECRET_ACCESS_KEY", "SECRET"},
                 {"TZ", "UTC"}};
  ExpectFailedRun(RunS3timer(options), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ServerWords,
    ::testing::Values(
        ServerWordsCase{"DocumentMessage",
                        {.status = 403,
                         .body = "<Error><Code>AccessDenied</Code><Message>no\n2026/01/01 "
                                 "00:00:00 forged\t\x1b[2J</Message></Error>"},
                        R"(no\x0a2026/01/01 00:00:00 forged\x09\x1b[2J)"},
        ServerWordsCase{"DocumentCode",
                        {.status = 400, .body = "<Error><Code>Odd&#10;2026/01/01</Code></Error>"},
                        R"(Error response code Odd\x0a2026/01/01.)"},
        ServerWordsCase{"PlainBody",
                        {.status = 400, .body = "first line\n2026/01/01 00:00:00 second\n"},
                        R"(first line\x0a2026/01/01 00:00:00 second)"}),
    [](const ::testing::TestParamInfo<ServerWordsCase>& info) {
      return std::string(info.param.name);
    });

TEST(SampleStream, FailedWriteOfTheHeaderIsTheFatalStop) {
  RunOptions options;
  options.env["ENDPOINT"] = "127.0.0.1:9";
  options.stdout_file = "/dev/full";
  RunResult r = RunS3timer(options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(FatalMessage(r.err),
            "failed writing samples to standard output: No space left on device");
}

TEST(RandomSource, AFailureEndsTheRunWithStatusTwoBeforeAnythingIsSent) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's runtime must come before any preloaded library";
#endif
  TestServer server;
  RunOptions options;
  options.env["ENDPOINT"] = server.endpoint();
  options.env["LD_PRELOAD"] = FAILING_GETRANDOM;
  RunResult r = RunS3timer(options);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, kHeader);
  EXPECT_NE(r.err.find(std::strerror(ENOSYS)), std::string::npos) << r.err;
  EXPECT_FALSE(FatalMessage(r.err)) << "no fatal line: " << r.err;
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace s3timer::test_support

namespace s3timer::test_support {
namespace {

// Proxy values that pass our own check but that libcurl would refuse, and ones that fail our
// check: whichever variable holds them, the run fails, and neither the password nor the secret
// key shows in anything it writes.
struct ProxySecretCase {
  const char* name;
  const char* variable;  // HTTPS_PROXY runs over TLS
  const char* proxy;
  // Refused by our own check, which names the value with its password masked.
  bool refused_masked = false;
};

void PrintTo(const ProxySecretCase& c, std::ostream* os) { *os << c.name; }

class ProxySecrets : public ::testing::TestWithParam<ProxySecretCase> {};

TEST_P(ProxySecrets, NoOutputShowsThePasswordOrTheSecretKey) {
  const ProxySecretCase& c = GetParam();
  constexpr char kSecretKey[] = "wJalrXUtnFEMIK7MDENGbPxRfiCYKEY";
  RunOptions options;
  options.env = {{"ENDPOINT", "s3.test:9000"},
                 {"AWS_ACCESS_KEY_ID", "AKID"},
                 {"AWS_SECRET_ACCESS_KEY", kSecretKey},
                 {c.variable, c.proxy}};
  if (std::string_view(c.variable) == "HTTPS_PROXY") options.env["SSL"] = "";
  RunResult r = RunS3timer(options);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const auto message = FatalMessage(r.err);
  ASSERT_TRUE(message) << r.err;
  if (c.refused_masked) {
    EXPECT_NE(message->find("invalid proxy address"), std::string::npos) << *message;
    EXPECT_NE(message->find("user:xxxxx@"), std::string::npos) << *message;
  }
  for (const std::string& output : {r.out, r.err}) {
    EXPECT_EQ(output.find("SECRET"), std::string::npos) << output;
    EXPECT_EQ(output.find(":p"), std::string::npos) << output;
    EXPECT_EQ(output.find(kSecretKey), std::string::npos) << output;
  }
}

// Port 1 refuses the connection; 99999 is no port at all.
constexpr ProxySecretCase kProxySecretCases[] = {
    {"AtInPassword", "HTTP_PROXY", "http://user:p@SECRET@127.0.0.1:1"},
    {"ColonInPassword", "HTTP_PROXY", "http://user:p:SECRET@127.0.0.1:1"},
    {"PercentInPassword", "HTTP_PROXY", "http://user:p%25SECRET@127.0.0.1:1"},
    {"HashInPassword", "HTTP_PROXY", "http://user:p#SECRET@127.0.0.1:1", true},
    {"BadEscapeInPassword", "HTTP_PROXY", "http://user:p%zzSECRET@127.0.0.1:1", true},
    {"NoSchemeSlashInPassword", "HTTP_PROXY", "user:p/SECRET@127.0.0.1:1", true},
    {"SlashInPassword", "HTTP_PROXY", "http://user:p/SECRET@127.0.0.1:1"},
    {"PortOutOfRange", "HTTP_PROXY", "http://user:pSECRET@127.0.0.1:99999"},
    {"Https", "HTTP_PROXY", "https://user:p@SECRET@127.0.0.1:99999"},
    {"Socks5", "HTTP_PROXY", "socks5://user:p@SECRET@127.0.0.1:99999"},
    {"Socks5h", "HTTP_PROXY", "socks5h://user:p@SECRET@127.0.0.1:1"},
    {"NoScheme", "HTTP_PROXY", "user:p@SECRET@127.0.0.1:99999"},
    {"TlsAtInPassword", "HTTPS_PROXY", "http://user:p@SECRET@127.0.0.1:1"},
    {"TlsPercentInPassword", "HTTPS_PROXY", "http://user:p%zzSECRET@127.0.0.1:1"},
    {"TlsHashInPassword", "HTTPS_PROXY", "user:p#SECRET@127.0.0.1:1"},
    {"TlsPortOutOfRange", "HTTPS_PROXY", "http://user:p:SECRET@127.0.0.1:99999"},
    {"TlsHttps", "HTTPS_PROXY", "https://user:p/SECRET@127.0.0.1:99999"},
    {"TlsSocks5", "HTTPS_PROXY", "socks5://user:p@SECRET@127.0.0.1:99999"},
    {"TlsNoScheme", "HTTPS_PROXY", "user:p@SECRET@127.0.0.1:99999"},
};

INSTANTIATE_TEST_SUITE_P(Values, ProxySecrets, ::testing::ValuesIn(kProxySecretCases),
                         [](const ::testing::TestParamInfo<ProxySecretCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace s3timer::test_support
