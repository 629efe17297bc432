/*
 * Exercises the endpoint check with tables of accepted and refused values, and the settings reader
 * with a fake environment. Refusals are compared with the complete error text, which also shows
 * which check fired. The reader gets its variables from a map, so the process environment is
 * neither read nor changed.
 */
#include "driver/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace s3timer::driver {
namespace {

// The leading space is part of the message: an empty endpoint gives two spaces in a row, one after
// "Endpoint:" and this one.
const std::string kNotStandard = " does not follow ip address or domain name standards.";

// The expected host keeps its port, as in "localhost:9000", and the path tells a lone trailing
// slash from none.
struct AcceptCase {
  std::string endpoint;
  bool secure;
  std::string scheme, host, path;
};

// Several rows sit at the edge of a rule: "localhost:" has an empty port, and "my_host" has an
// underscore inside the name, where only the first and last characters may not be one. The
// amazonaws.com and googleapis.com rows must get past the service-name check, unlike those refused
// in the next test.
TEST(CheckEndpointTest, AcceptsHostsWithOptionalPort) {
  const AcceptCase cases[] = {
      {"localhost", false, "http", "localhost", ""},
      {"localhost", true, "https", "localhost", ""},
      {"localhost:9000", false, "http", "localhost:9000", ""},
      {"localhost:9000/", false, "http", "localhost:9000", "/"},
      {"localhost:", false, "http", "localhost:", ""},
      {"[::1]:9000", true, "https", "[::1]:9000", ""},
      {"127.0.0.1:80", false, "http", "127.0.0.1:80", ""},
      {"my_host:9000", false, "http", "my_host:9000", ""},
      {"s3.amazonaws.com", true, "https", "s3.amazonaws.com", ""},
      {"s3.eu-west-1.amazonaws.com", true, "https", "s3.eu-west-1.amazonaws.com", ""},
      {"storage.googleapis.com", true, "https", "storage.googleapis.com", ""},
      {"123.example", false, "http", "123.example", ""},
  };
  for (const auto& c : cases) {
    auto url = CheckEndpoint(c.endpoint, c.secure);
    // This must be an ASSERT, because the lines after it dereference url, which holds no value
    // after a failure.
    ASSERT_TRUE(url) << c.endpoint << ": " << url.error().text();
    EXPECT_EQ(url->scheme, c.scheme) << c.endpoint;
    EXPECT_EQ(url->host, c.host) << c.endpoint;
    EXPECT_EQ(url->path, c.path) << c.endpoint;
  }
}

// Each group of rows gets through the stages before its own, so a row pins the order as well as
// the text. "localhost:9000/data" loses its path with the port in the split and fails only at the
// path check. "[::1]]:9000" reports a missing port because the character after the first ']' is
// looked at before stray brackets are.
TEST(CheckEndpointTest, ErrorTextsInTheOrderOfTheChecks) {
  // One byte more than the 255 the host check accepts.
  const std::string k256(256, 'a');
  const std::pair<std::string, std::string> cases[] = {
      // The address split.
      {"http://localhost:9000", "address http://localhost:9000: too many colons in address"},
      {"::1", "address ::1: too many colons in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"[::1]x:9", "address [::1]x:9: missing port in address"},
      {"[::1]:9:9", "address [::1]:9:9: too many colons in address"},
      {"[::1:9000", "address [::1:9000: missing ']' in address"},
      {"[[::1]:9000", "address [[::1]:9000: unexpected '[' in address"},
      {"a[b:9000", "address a[b:9000: unexpected '[' in address"},
      {"[::1]]:9000", "address [::1]]:9000: missing port in address"},
      {"a]b:9000", "address a]b:9000: unexpected ']' in address"},
      {"[::1]:90]", "address [::1]:90]: unexpected ']' in address"},
      // The host check; E is shown exactly as given.
      {"", "Endpoint: " + kNotStandard},
      {"localhost/", "Endpoint: localhost/" + kNotStandard},
      {"_myhost", "Endpoint: _myhost" + kNotStandard},
      {"myhost-", "Endpoint: myhost-" + kNotStandard},
      {"-myhost:9000", "Endpoint: -myhost:9000" + kNotStandard},
      {".myhost", "Endpoint: .myhost" + kNotStandard},
      {"my*host", "Endpoint: my*host" + kNotStandard},
      {":9000", "Endpoint: :9000" + kNotStandard},
      {"[fe80::1%eth0]:9000", "Endpoint: [fe80::1%eth0]:9000" + kNotStandard},
      {k256, "Endpoint: " + k256 + kNotStandard},
      // The URL parse: white space at the ends passes the host check but not the parser.
      {"localhost:abc", R"(parse "http://localhost:abc": invalid port ":abc" after host)"},
      {"localhost\n", R"(parse "http://localhost\n": invalid control character in URL)"},
      {"localhost\t", R"(parse "http://localhost\t": invalid control character in URL)"},
      {"local\x01host", R"(parse "http://local\x01host": invalid control character in URL)"},
      {" localhost", R"(parse "http:// localhost": invalid character " " in host name)"},
      {"localhost ", R"(parse "http://localhost ": invalid character " " in host name)"},
      {"localhost:9000/%zz", R"(parse "http://localhost:9000/%zz": invalid URL escape "%zz")"},
      {"localhost:9000/a%z", R"(parse "http://localhost:9000/a%z": invalid URL escape "%z")"},
      // The path.
      {"localhost:9000/data", "Endpoint url cannot have fully qualified paths."},
      {"localhost:9000//", "Endpoint url cannot have fully qualified paths."},
      // The service names.
      {"bucket.s3.amazonaws.com", "Amazon S3 endpoint should be 's3.amazonaws.com'."},
      {"x.s3.amazonaws.com:443", "Amazon S3 endpoint should be 's3.amazonaws.com'."},
      {"www.googleapis.com", "Google Cloud Storage endpoint should be 'storage.googleapis.com'."},
      {"storage.googleapis.com:443",
       "Google Cloud Storage endpoint should be 'storage.googleapis.com'."},
  };
  for (const auto& [endpoint, text] : cases) {
    auto url = CheckEndpoint(endpoint, false);
    ASSERT_FALSE(url) << endpoint;
    EXPECT_EQ(url.error().text(), text) << endpoint;
  }
  // The URL in the reason follows the secure flag.
  auto url = CheckEndpoint("localhost:abc", true);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().text(), R"(parse "https://localhost:abc": invalid port ":abc" after host)");
}

TEST(ReadSettingsTest, PresenceAndValues) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> asked;
  // Returns null only for an absent name, as getenv does; a variable set to "" yields a pointer to
  // an empty string. The pointer refers into the map entry, so it holds only until vars is
  // reassigned, by which time ReadSettings has copied the value.
  EnvLookup env = [&](const char* name) -> const char* {
    asked.emplace_back(name);
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };

  RunSettings none = ReadSettings(env);
  EXPECT_FALSE(none.secure);
  EXPECT_FALSE(none.insecure);
  EXPECT_EQ(none.endpoint, "");
  EXPECT_EQ(none.region, "");
  // Compared right after the first read, since asked is not cleared and later reads append to it.
  EXPECT_EQ(asked, (std::vector<std::string>{"SSL", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY",
                                             "REGION", "SSL_INSECURE", "ENDPOINT"}));

  // SSL and SSL_INSECURE count by presence, whatever the value; the others by value, unchanged.
  vars = {{"SSL", ""},
          {"SSL_INSECURE", "false"},
          {"REGION", ""},
          {"ENDPOINT", "localhost:9000"},
          {"AWS_ACCESS_KEY_ID", " key "},
          {"AWS_SECRET_ACCESS_KEY", "secret\n"}};
  RunSettings set = ReadSettings(env);
  EXPECT_TRUE(set.secure);
  EXPECT_TRUE(set.insecure);
  EXPECT_EQ(set.region, "");
  EXPECT_EQ(set.endpoint, "localhost:9000");
  EXPECT_EQ(set.access_key_id, " key ");
  EXPECT_EQ(set.secret_access_key, "secret\n");

  // Dropping SSL_INSECURE must bring insecure back to false, so nothing carries over from the read
  // before.
  vars = {{"SSL", "0"}, {"REGION", "eu-west-1"}};
  set = ReadSettings(env);
  EXPECT_TRUE(set.secure);
  EXPECT_FALSE(set.insecure);
  EXPECT_EQ(set.region, "eu-west-1");
}

}  // namespace
}  // namespace s3timer::driver
