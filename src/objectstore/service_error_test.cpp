/*
 * Checks the path from a refused answer to its record and on to the user's text. The ConvertAnswer
 * tests cover the two sources of a record, the status fallback and the Error document, and which
 * value wins when the headers offer one as well. The text tests cover the escaping of control
 * bytes and the order message, standard message, code. The last test checks that the Error carries
 * both record and text. The tests share only constant headers, so they can run in any order.
 */
#include "objectstore/service_error.h"

#include <string>

#include <gtest/gtest.h>

namespace s3timer::objectstore {
namespace {

using transport::Headers;

// These values differ from those in the documents below ("req-1" against "doc-req"), so each
// assertion shows which source supplied the field.
const Headers kServerHeaders = {{"Server", "TestStore"},
                                {"X-Amz-Request-Id", "req-1"},
                                {"x-amz-id-2", "host-1"},
                                {"X-Amz-Bucket-Region", "eu-west-1"}};

// The first four fields are the input and the last three the expected record. The bucket is "bkt"
// in each row, so it has no field.
struct FallbackCase {
  int status;
  std::string status_text;
  std::string body;
  std::string object;
  std::string code;
  std::string message;
  std::string key;
};

TEST(ConvertAnswerTest, AnswersWithoutAnErrorDocumentTakeTheFallbackOfTheirStatus) {
  // Trimming drops the two spaces and the line feed and leaves 2000 bytes, of which 1024 are kept:
  // 1000 of 'a' and 24 of 'b'. Cutting before trimming would leave only 22 of 'b'.
  const std::string long_body = "  " + std::string(1000, 'a') + std::string(1000, 'b') + "\n";
  // The rows with status 200, 400, 500 and 503 go through the default branch, where the status
  // text is the code. With an empty body it is the message too. A row of exactly 1024 bytes pins
  // the limit as inclusive, with no dots added.
  const FallbackCase cases[] = {
      {404, "404 Not Found", "", "", "NoSuchBucket", "The specified bucket does not exist.", ""},
      {404, "404 Not Found", "", "obj", "NoSuchKey", "The specified key does not exist.", "obj"},
      {403, "403 Forbidden", "", "obj", "AccessDenied", "Access Denied.", "obj"},
      {409, "409 Conflict", "", "obj", "Conflict", "Bucket not empty.", ""},
      {412, "412 Precondition Failed", "", "obj", "PreconditionFailed",
       "At least one of the pre-conditions you specified did not hold", "obj"},
      {503, "503 Service Unavailable", "  Slow down\n", "obj", "503 Service Unavailable",
       "Slow down", ""},
      {200, "200 OK", "", "obj", "200 OK", "200 OK", ""},
      {500, "500 Internal Server Error", long_body, "", "500 Internal Server Error",
       std::string(1000, 'a') + std::string(24, 'b') + "...", ""},
      {500, "500 Internal Server Error", std::string(1024, 'c'), "", "500 Internal Server Error",
       std::string(1024, 'c'), ""},
      // Well-formed XML that is no Error document, and one in a foreign encoding.
      {400, "400 Bad Request", "<Fault><Code>X</Code></Fault>", "", "400 Bad Request",
       "<Fault><Code>X</Code></Fault>", ""},
      {404, "404 Not Found",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Error><Code>Other</Code></Error>", "obj",
       "NoSuchKey", "The specified key does not exist.", "obj"},
  };
  for (const FallbackCase& c : cases) {
    // Only the first 40 bytes of the body are shown, which keeps the long rows readable in a
    // failure report.
    SCOPED_TRACE(c.status_text + " object=" + c.object + " body=" + c.body.substr(0, 40));
    ServiceErrorRecord record =
        ConvertAnswer(c.status, c.status_text, kServerHeaders, c.body, "bkt", c.object);
    EXPECT_EQ(record.status, c.status);
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(record.message, c.message);
    EXPECT_EQ(record.key, c.key);
    EXPECT_EQ(record.bucket_name, "bkt");
    EXPECT_EQ(record.server, "");  // the fallback drops the Server header
    EXPECT_EQ(record.request_id, "req-1");
    EXPECT_EQ(record.host_id, "host-1");
    EXPECT_EQ(record.region, "eu-west-1");
    // These messages hold no control bytes, so escaping must leave them unchanged.
    EXPECT_EQ(ServiceErrorText(record), c.message);
  }
}

TEST(ConvertAnswerTest, ErrorDocumentFillsTheRecordAndHeadersOnlyWhatItLeavesEmpty) {
  // HostId and Region are left out so that the headers have something to fill, and Resource is
  // there to show that an unlisted element does no harm. The `&amp;` checks that the message
  // arrives decoded.
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Error>\n  <Code>NoSuchKey</Code>\n  <Message>Gone &amp; forgotten</Message>\n"
      "  <BucketName>doc-bucket</BucketName>\n  <Key>doc-key</Key>\n"
      "  <RequestId>doc-req</RequestId>\n  <Server>DocServer</Server>\n"
      "  <Resource>/doc-bucket/doc-key</Resource>\n</Error>\n";
  ServiceErrorRecord record =
      ConvertAnswer(404, "404 Not Found", kServerHeaders, body, "bkt", "obj");
  EXPECT_EQ(record.status, 404);
  EXPECT_EQ(record.code, "NoSuchKey");
  EXPECT_EQ(record.message, "Gone & forgotten");
  EXPECT_EQ(record.bucket_name, "doc-bucket");
  EXPECT_EQ(record.key, "doc-key");
  EXPECT_EQ(record.request_id, "doc-req");
  EXPECT_EQ(record.host_id, "host-1");
  EXPECT_EQ(record.region, "eu-west-1");
  EXPECT_EQ(record.server, "DocServer");
}

TEST(ConvertAnswerTest, ServerHeaderStaysWhenTheDocumentNamesNone) {
  // The prefixed names must match like plain ones. The document has no Message, so the text comes
  // from the standard table through the code.
  ServiceErrorRecord record = ConvertAnswer(
      500, "500 Internal Server Error", kServerHeaders,
      "<s3:Error xmlns:s3=\"urn:x\"><s3:Code>InternalError</s3:Code></s3:Error>", "", "");
  EXPECT_EQ(record.code, "InternalError");
  EXPECT_EQ(record.server, "TestStore");
  EXPECT_EQ(record.bucket_name, "");
  EXPECT_EQ(ServiceErrorText(record), "We encountered an internal error, please try again.");
}

TEST(ConvertAnswerTest, InvalidRegionMessageNamesTheRegion) {
  // Used twice: with a region in the headers its message is replaced, and without any region
  // "server words" must survive.
  const std::string body =
      "<Error><Code>InvalidRegion</Code><Message>server words</Message></Error>";
  ServiceErrorRecord from_header =
      ConvertAnswer(400, "400 Bad Request", kServerHeaders, body, "bkt", "");
  EXPECT_EQ(ServiceErrorText(from_header),
            "Region does not match, expecting region \u2018eu-west-1\u2019.");

  // With no headers the region can come only from the document. The document has no Message
  // either, so the sentence is written into an empty field.
  ServiceErrorRecord from_document = ConvertAnswer(
      400, "400 Bad Request", {},
      "<Error><Code>InvalidRegion</Code><Region>ap-south-1</Region></Error>", "bkt", "");
  EXPECT_EQ(from_document.message,
            "Region does not match, expecting region \u2018ap-south-1\u2019.");

  ServiceErrorRecord no_region = ConvertAnswer(400, "400 Bad Request", {}, body, "bkt", "");
  EXPECT_EQ(no_region.message, "server words");
}

TEST(ConvertAnswerTest, ReadsNoMoreThanOneMebibyteOfBody) {
  // The document's end lies beyond the limit, so what is read is no complete document.
  std::string body = "<Error><Code>SlowDown</Code><Message>" +
                     std::string(kMaxErrorBodyBytes, 'm') + "</Message></Error>";
  // Had the whole body been parsed, the code would be "SlowDown"; the fallback's status text shows
  // that the cut body was not accepted as a document.
  ServiceErrorRecord record = ConvertAnswer(503, "503 Slow Down", {}, body, "", "");
  EXPECT_EQ(record.code, "503 Slow Down");
  // The message is the start of the raw XML, 1024 bytes, and the three dots.
  EXPECT_EQ(record.message.size(), 1024u + 3);
}

TEST(ServiceErrorTextTest, TheServersControlBytesShowAsHexOnOneLine) {
  struct Case {
    int status;
    std::string status_text, body, text;
  };
  // The rows bring control bytes in by each route: the Message, the Code, a plain body, the status
  // text and the Region. `&#10;` becomes a line feed only in parsing, so escaping must come after
  // it. In the Region row the line feed reaches the text inside a message built by ConvertAnswer,
  // and the curly quotes around it must stay as they are.
  const Case cases[] = {
      {400, "400 Bad Request",
       "<Error><Code>X</Code><Message>bad\n2026/01/01 00:00:00 forged</Message></Error>",
       R"(bad\x0a2026/01/01 00:00:00 forged)"},
      {400, "400 Bad Request", "<Error><Code>A&#10;B\x1b[2J</Code></Error>",
       R"(Error response code A\x0aB\x1b[2J.)"},
      // A plain body keeps its inner line breaks in the record; the text shows them.
      {400, "400 Bad Request", "  one\r\ntwo\tthree\n", R"(one\x0d\x0atwo\x09three)"},
      {400, "400 Bad\x01Request", "", R"(400 Bad\x01Request)"},
      {400, "400 Bad Request", "<Error><Code>InvalidRegion</Code><Region>x\ny</Region></Error>",
       "Region does not match, expecting region \u2018x\\x0ay\u2019."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Error error = MakeServiceError(c.status, c.status_text, {}, c.body, "bkt", "");
    EXPECT_EQ(error.text(), c.text);
    EXPECT_EQ(error.text().find('\n'), std::string::npos);
  }
  // The record keeps the server's bytes as they came: the retry loop compares its code.
  ServiceErrorRecord record = ConvertAnswer(400, "400 Bad Request", {}, "a\nb", "", "");
  EXPECT_EQ(record.message, "a\nb");
}

TEST(ServiceErrorTextTest, MessageThenStandardMessageThenTheCode) {
  struct Case {
    std::string code, message, text;
  };
  // A message wins even where the code has a standard one. "nosuchkey" shows that the lookup minds
  // case, and the last row shows what is left when both fields are empty.
  const Case cases[] = {
      {"NoSuchKey", "own words", "own words"},
      {"NoSuchKey", "", "The specified key does not exist."},
      {"AccessDenied", "", "Access Denied."},
      {"BucketNotEmpty", "", "The bucket you tried to delete is not empty"},
      {"AuthorizationQueryParametersError", "",
       "Error parsing the X-Amz-Credential parameter; the Credential is mal-formed; expecting "
       "\"<YOUR-AKID>/YYYYMMDD/REGION/SERVICE/aws4_request\"."},
      {"XAmzContentSHA256Mismatch", "",
       "The provided 'x-amz-content-sha256' header does not match what was computed."},
      {"Foo", "", "Error response code Foo."},
      {"nosuchkey", "", "Error response code nosuchkey."},
      {"", "", "Error response code ."},
  };
  for (const Case& c : cases) {
    // The record is filled by hand because each fallback supplies a message, so an unknown code
    // with an empty message could not be reached through one.
    ServiceErrorRecord record;
    record.code = c.code;
    record.message = c.message;
    EXPECT_EQ(ServiceErrorText(record), c.text) << c.code;
  }
}

TEST(ServiceErrorTest, ErrorCarriesTheRecordAndItsText) {
  std::string body = "<Error><Code>NoSuchBucket</Code></Error>";
  Error error = MakeServiceError(404, "404 Not Found", {}, body, "bkt", "");
  // Stops the test on null, since the next lines dereference the pointer.
  ASSERT_NE(ServiceRecordOf(error), nullptr);
  EXPECT_EQ(ServiceRecordOf(error)->code, "NoSuchBucket");
  EXPECT_EQ(ServiceRecordOf(error)->status, 404);
  EXPECT_EQ(error.text(), "The specified bucket does not exist.");

  // An Error element without children is still an Error document, so the fallback and its "400 Bad
  // Request" are not used and the code stays empty.
  Error empty = MakeServiceError(400, "400 Bad Request", {}, "<Error></Error>", "", "");
  EXPECT_EQ(empty.text(), "Error response code .");
}

}  // namespace
}  // namespace s3timer::objectstore
