/*
 * Checks the request that FormRequest builds from settings, a description, a region and
 * credentials: its URL, signing mode, payload hash and headers. Small helpers build the inputs, a
 * table of named cases runs through one parameterised test body, and two plain tests cover the
 * port rule and the full set of headers. Nothing is sent. Requests are signed at the current time,
 * so the tests look at the presence and scope of a signature and not at its value.
 */
#include "objectstore/forming.h"

#include <gtest/gtest.h>

#include <set>

#include "objectstore/digest.h"

namespace s3timer::objectstore {
namespace {

// Every signed case uses these Version 4 keys, so the Google cases reach kV2 only through the
// endpoint's signature_override.
const Credentials kKeys{"AKID", "SECRET", "", SignatureType::kV4};
// EffectiveSignature looks at this type before any override, so these credentials stay unsigned at
// every endpoint.
const Credentials kAnonymous{"", "", "", SignatureType::kAnonymous};

ClientSettings Endpoint(std::string host, bool secure = false) {
  ClientSettings s;
  s.endpoint.scheme = secure ? "https" : "http";
  s.endpoint.host = std::move(host);
  s.set_up_over_tls = secure;
  // FormRequest takes the signature type from the settings, not from the host's traits, so it has
  // to be set here. The test reads s.endpoint.host because the parameter has already been moved
  // from. Other hosts, Alibaba's among them, get no override and sign as the credentials say.
  if (s.endpoint.host == "storage.googleapis.com") s.signature_override = SignatureType::kV2;
  if (s.endpoint.host.ends_with("amazonaws.com")) s.signature_override = SignatureType::kV4;
  return s;
}

RequestDescription Describe(std::string method, std::string bucket = "", std::string object = "",
                            QueryParameters query = {}) {
  RequestDescription d;
  d.method = std::move(method);
  d.bucket = std::move(bucket);
  d.object = std::move(object);
  d.query = std::move(query);
  return d;
}

struct FormingCase {
  // Also the suffix of the generated test's name, so GoogleTest needs it to be unique and free of
  // spaces and punctuation.
  const char* name;
  ClientSettings settings;
  RequestDescription description;
  // The region chosen for the attempt. It picks the dual-stack host and goes into the Version 4
  // signature, but a request addressed as configured keeps its host whatever stands here.
  std::string region;
  std::string url;
  // Both an expectation and an input: kUnsigned makes the test run with kAnonymous, any other mode
  // with kKeys.
  SigningMode mode;
  std::string payload_hash;  // X-Amz-Content-Sha256, "" when none is sent
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// FormingCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const FormingCase& c, std::ostream* os) { *os << c.name; }

class Forming : public ::testing::TestWithParam<FormingCase> {};

TEST_P(Forming, AddressesEncodesAndChoosesTheSigningMode) {
  const FormingCase& c = GetParam();
  // A copy, because the parameter is const and the body attached below lives only as long as this
  // test.
  RequestDescription d = c.description;
  MemoryBody body("0 hello world 0");
  if (d.method == "PUT" && !d.object.empty()) {
    d.body = &body;
    // The length of the text above. FormRequest also gives it to LimitedBody as the most that may
    // be read.
    d.length = 15;
  }
  Signer signer;
  FormedRequest out;
  const Credentials& keys = c.mode == SigningMode::kUnsigned ? kAnonymous : kKeys;
  FormRequest(c.settings, d, c.region, keys, signer, std::chrono::system_clock::now(), out);
  EXPECT_EQ(out.request.url.ToString(), c.url);
  EXPECT_EQ(out.mode, c.mode);
  const std::string* hash = transport::FindHeader(out.request.headers, "X-Amz-Content-Sha256");
  // No header counts as "", which is what the unsigned and Version 2 cases expect. For kV4
  // FormRequest adds the header itself; for kV4Streaming it leaves that to the signer.
  EXPECT_EQ(hash == nullptr ? "" : *hash, c.payload_hash);
  EXPECT_EQ(transport::FindHeader(out.request.headers, "Authorization") != nullptr,
            c.mode != SigningMode::kUnsigned);
}

const std::string kEmpty(kEmptyPayloadSha256);
constexpr char kUuid[] = "0cdfb751-c8bb-47a1-b03a-da4b7ce9e6d1";

// Like Describe, but with the hash of an empty payload filled in. Describe leaves the hash empty,
// and FormRequest then sends UNSIGNED-PAYLOAD in the kV4 mode.
RequestDescription Bodiless(std::string method, std::string bucket = "", std::string object = "",
                            QueryParameters query = {}) {
  RequestDescription d =
      Describe(std::move(method), std::move(bucket), std::move(object), std::move(query));
  d.payload_sha256 = kEmptyPayloadSha256;
  return d;
}

// Streaming needs a PUT of an object with no query, no copy source and a set-up without TLS; the
// StreamedUpload case meets all of these, and its two neighbours each break one. Bucket creation
// stays path-style, as does a dotted bucket over https, where a wildcard certificate covers a
// single label and would not match "my.bucket". For AmazonVirtualHost, "eu-west-1" replaces the
// configured host with s3.dualstack.eu-west-1.amazonaws.com and "mybucket." goes in front.
INSTANTIATE_TEST_SUITE_P(
    Table, Forming,
    ::testing::Values(
        FormingCase{"BucketListing", Endpoint("localhost:9000"), Bodiless("GET"), "us-east-1",
                    "http://localhost:9000/", SigningMode::kV4, kEmpty},
        FormingCase{"PathStyleObject", Endpoint("localhost:9000"),
                    Bodiless("GET", kUuid, "element7"), "us-east-1",
                    std::string("http://localhost:9000/") + kUuid + "/element7", SigningMode::kV4,
                    kEmpty},
        FormingCase{"DefaultHttpPortDropped", Endpoint("localhost:80"), Bodiless("GET"),
                    "us-east-1", "http://localhost/", SigningMode::kV4, kEmpty},
        FormingCase{"HttpsPortKeptOverHttp", Endpoint("localhost:443"), Bodiless("GET"),
                    "us-east-1", "http://localhost:443/", SigningMode::kV4, kEmpty},
        FormingCase{"Ipv6KeepsBrackets", Endpoint("[::1]:80"), Bodiless("GET"), "us-east-1",
                    "http://[::1]/", SigningMode::kV4, kEmpty},
        FormingCase{"DefaultHttpsPortDropped", Endpoint("localhost:443", true), Bodiless("GET"),
                    "us-east-1", "https://localhost/", SigningMode::kV4, kEmpty},
        FormingCase{"EncodedNameAndQuery", Endpoint("localhost:9000"),
                    Bodiless("GET", "bucket", "a b/c", {{"prefix", {"x/y"}}, {"list-type", {"2"}}}),
                    "us-east-1", "http://localhost:9000/bucket/a%20b/c?list-type=2&prefix=x%2Fy",
                    SigningMode::kV4, kEmpty},
        FormingCase{"StreamedUploadOverHttp", Endpoint("localhost:9000"),
                    Describe("PUT", "bucket", "element0"), "us-east-1",
                    "http://localhost:9000/bucket/element0", SigningMode::kV4Streaming,
                    "STREAMING-AWS4-HMAC-SHA256-PAYLOAD"},
        FormingCase{"UnsignedPayloadOverHttps", Endpoint("localhost:9000", true),
                    Describe("PUT", "bucket", "element0"), "us-east-1",
                    "https://localhost:9000/bucket/element0", SigningMode::kV4, "UNSIGNED-PAYLOAD"},
        FormingCase{"UploadWithQueryIsNotStreamed", Endpoint("localhost:9000"),
                    Describe("PUT", "bucket", "element0", {{"tagging", {""}}}), "us-east-1",
                    "http://localhost:9000/bucket/element0?tagging=", SigningMode::kV4,
                    "UNSIGNED-PAYLOAD"},
        FormingCase{"CreationWithoutBodyIsUnsignedPayload", Endpoint("localhost:9000"),
                    Describe("PUT", "bucket"), "us-east-1", "http://localhost:9000/bucket/",
                    SigningMode::kV4, "UNSIGNED-PAYLOAD"},
        FormingCase{"AnonymousGoesUnsigned", Endpoint("localhost:9000"), Bodiless("GET"),
                    "us-east-1", "http://localhost:9000/", SigningMode::kUnsigned, ""},
        FormingCase{"AmazonVirtualHostOnTheRegionsDualStackHost",
                    Endpoint("s3.amazonaws.com", true), Bodiless("GET", "mybucket", "k"),
                    "eu-west-1", "https://mybucket.s3.dualstack.eu-west-1.amazonaws.com/k",
                    SigningMode::kV4, kEmpty},
        FormingCase{"AmazonUnknownRegionUsesUsEast1Host", Endpoint("s3.amazonaws.com", true),
                    Bodiless("GET"), "xx-nowhere-1",
                    "https://s3.dualstack.us-east-1.amazonaws.com/", SigningMode::kV4, kEmpty},
        FormingCase{"AmazonDottedBucketOverHttpsIsPathStyle", Endpoint("s3.amazonaws.com", true),
                    Bodiless("GET", "my.bucket", "k"), "us-east-1",
                    "https://s3.dualstack.us-east-1.amazonaws.com/my.bucket/k", SigningMode::kV4,
                    kEmpty},
        FormingCase{"AmazonCreationIsPathStyle", Endpoint("s3.amazonaws.com", true),
                    Describe("PUT", "mybucket"), "us-east-1",
                    "https://s3.dualstack.us-east-1.amazonaws.com/mybucket/", SigningMode::kV4,
                    "UNSIGNED-PAYLOAD"},
        FormingCase{"FipsHostStays", Endpoint("s3-fips.us-east-1.amazonaws.com", true),
                    Bodiless("GET", "mybucket", "k"), "us-east-1",
                    "https://mybucket.s3-fips.us-east-1.amazonaws.com/k", SigningMode::kV4, kEmpty},
        FormingCase{"GoogleIsVersionTwoVirtualHost", Endpoint("storage.googleapis.com", true),
                    Bodiless("GET", "mybucket", "k"), "us-east-1",
                    "https://mybucket.storage.googleapis.com/k", SigningMode::kV2, ""},
        FormingCase{"AlibabaIsVirtualHost", Endpoint("oss-cn-hangzhou.aliyuncs.com", true),
                    Bodiless("GET", "mybucket", "k"), "us-east-1",
                    "https://mybucket.oss-cn-hangzhou.aliyuncs.com/k", SigningMode::kV4, kEmpty},
        // The region lookup goes to the endpoint as configured, never to a regional host.
        FormingCase{"LookupKeepsTheConfiguredHostAndPathStyle", Endpoint("s3.amazonaws.com", true),
                    RegionLookup("mybucket", true), "eu-west-1",
                    "https://s3.amazonaws.com/mybucket/?location=", SigningMode::kV4,
                    "UNSIGNED-PAYLOAD"},
        FormingCase{"LookupOverHttpSignsTheEmptyPayload", Endpoint("localhost:80"),
                    RegionLookup("mybucket", false), "us-east-1",
                    "http://localhost/mybucket/?location=", SigningMode::kV4, kEmpty},
        // Signing writes the query in its canonical form, which gives the name its '='.
        FormingCase{"LookupOnAlibabaGoesToTheBucketsHost",
                    Endpoint("oss-cn-hangzhou.aliyuncs.com", true), RegionLookup("mybucket", true),
                    "us-east-1", "https://mybucket.oss-cn-hangzhou.aliyuncs.com/?location=",
                    SigningMode::kV4, "UNSIGNED-PAYLOAD"},
        FormingCase{"UnsignedLookupOnAlibabaNamesTheSubResourceAlone",
                    Endpoint("oss-cn-hangzhou.aliyuncs.com", true), RegionLookup("mybucket", true),
                    "us-east-1", "https://mybucket.oss-cn-hangzhou.aliyuncs.com/?location",
                    SigningMode::kUnsigned, ""},
        FormingCase{"LookupOnGoogleIsPathStyle", Endpoint("storage.googleapis.com", true),
                    RegionLookup("mybucket", true), "us-east-1",
                    "https://storage.googleapis.com/mybucket/?location=", SigningMode::kV2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the scheme's own port goes, and only as a port: digits inside an IPv6 literal's brackets
// stay, and so does any other text after a colon.
TEST(Forming, DropDefaultPortDropsOnlyThePortOfTheScheme) {
  // The port is compared as text, so "080" is not "80" and stays. In "[::80]" the text after the
  // last colon is "80]", which matches no port, while in "[::1]:80" it is "80" and the host is cut
  // back to "[::1]". An empty port, as in "[::1]:", stays too.
  struct Case {
    std::string_view scheme, host, want;
  } cases[] = {
      {"http", "localhost:80", "localhost"},
      {"https", "localhost:443", "localhost"},
      {"http", "localhost:443", "localhost:443"},
      {"https", "localhost:80", "localhost:80"},
      {"http", "localhost", "localhost"},
      {"http", "localhost:8080", "localhost:8080"},
      {"http", "localhost:080", "localhost:080"},
      {"http", "host:abc", "host:abc"},
      {"http", "[::1]:80", "[::1]"},
      {"https", "[fe80::1]:443", "[fe80::1]"},
      {"http", "[::80]", "[::80]"},
      {"https", "[fe80::443]", "[fe80::443]"},
      {"http", "[::1]:", "[::1]:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DropDefaultPort(c.scheme, std::string(c.host)), c.want) << c.scheme << " " << c.host;
  }
}

TEST(Forming, CommonHeadersOperationHeadersAndBodyDigest) {
  RequestDescription d = Describe("PUT", "bucket");
  d.headers.push_back({"x-amz-bucket-object-lock-enabled", "true"});
  // Both spellings become X-Amz-Bucket-Object-Lock-Enabled, and FormRequest skips a name it
  // already holds, so the first value wins.
  d.headers.push_back({"X-AMZ-BUCKET-OBJECT-LOCK-ENABLED", "second value is dropped"});
  const std::string document = "<CreateBucketConfiguration/>";
  MemoryBody body(document);
  d.body = &body;
  d.length = static_cast<int64_t>(document.size());
  // FormRequest copies both digests into headers and computes neither, so they must be taken from
  // the very bytes the body sends.
  d.body_md5 = Md5Base64(document);
  d.payload_sha256 = Sha256Hex(document);
  Signer signer;
  FormedRequest out;
  FormRequest(Endpoint("localhost:9000"), d, "eu-west-1", kKeys, signer,
              std::chrono::system_clock::now(), out);
  // Comparing the whole set makes an unexpected header fail as well as a missing one. Host is not
  // among the stored headers, although the signature covers it.
  std::set<std::string> names;
  for (const auto& h : out.request.headers) names.insert(h.name);
  EXPECT_EQ(names,
            (std::set<std::string>{"User-Agent", "X-Amz-Bucket-Object-Lock-Enabled", "Content-Md5",
                                   "X-Amz-Content-Sha256", "X-Amz-Date", "Authorization"}));
  EXPECT_EQ(*transport::FindHeader(out.request.headers, "X-Amz-Bucket-Object-Lock-Enabled"),
            "true");
  EXPECT_EQ(*transport::FindHeader(out.request.headers, "X-Amz-Content-Sha256"),
            Sha256Hex(document));
  EXPECT_EQ(out.request.content_length, static_cast<int64_t>(document.size()));
  const std::string& auth = *transport::FindHeader(out.request.headers, "Authorization");
  // The credential scope carries the region passed in, here eu-west-1 and not the default region.
  EXPECT_NE(auth.find("/eu-west-1/s3/aws4_request"), std::string::npos);
  // Signed names are lower-case, sorted and joined by ';'. User-Agent would sort between host and
  // x-amz, so this run of names also shows that it is left unsigned.
  EXPECT_NE(auth.find("content-md5;host;x-amz-bucket-object-lock-enabled;"), std::string::npos);
  // User-Agent: maker, (os; processor), library/version.
  const std::string& agent = *transport::FindHeader(out.request.headers, "User-Agent");
  // The processor name depends on the build, so only the text on either side of it is checked.
  EXPECT_TRUE(agent.starts_with("s3timer (linux; ")) << agent;
  EXPECT_NE(agent.find(") s3timer/"), std::string::npos) << agent;
}

}  // namespace
}  // namespace s3timer::objectstore
