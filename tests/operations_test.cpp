// The operations' own rules against the scripted server: the listing's pages and decoding, the
// download reader's header checks and read outcomes, the upload's and deletion's statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "objectstore/client.h"
#include "objectstore/client_test_support.h"
#include "objectstore/listing.h"
#include "objectstore/listing_test_support.h"
#include "objectstore/object_reader.h"
#include "objectstore/service_error.h"
#include "support/test_client.h"
#include "support/test_server.h"

namespace s3timer::test_support {
namespace {

using objectstore::test_support::ClientTestPeer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ClientFor enters this name in the client's region memory, and the expected request targets below
// are built from it, as "/run-bucket/" plus the query. It has to pass the listing's own name
// check, which refuses names of fewer than 3 characters.
constexpr char kBucket[] = "run-bucket";
// As seconds since 1970 this is 1797843600, the last_modified value that the description test
// expects. Object() sends it with each answer, because the reader refuses an answer that has no
// Last-Modified.
constexpr char kModified[] = "Mon, 21 Dec 2026 09:00:00 GMT";

// A client that knows the run bucket's region, as after its creation.
std::unique_ptr<objectstore::Client> ClientFor(const TestServer& server,
                                               std::string region = "us-east-1") {
  auto client = TestClient(server.endpoint());
  // With the region already known, the first request a test sees is the operation's own, so the
  // scripted replies and the request counts match. The region also picks the listing protocol:
  // "snowball" selects the first version, while the default "us-east-1" gets list-type=2.
  ClientTestPeer::region_memory(*client).Set(kBucket, region);
  return client;
}

// The keys go into the page as given, so a test writes them as a server would send them: "a%20b+c"
// under encoding "url" is delivered as "a b c". An empty encoding makes the listing deliver the
// same key undecoded.
std::string Page(const std::vector<std::string>& keys, bool truncated, std::string token,
                 std::string encoding = "url") {
  return objectstore::test_support::ListingPage(keys, truncated, token, encoding);
}

Reply Ok(std::string body) { return Reply{.status = 200, .body = std::move(body)}; }

// Drains a listing: the keys it delivered and the text of its error entry, if any.
std::pair<std::vector<std::string>, std::string> Drain(objectstore::EntryStream stream) {
  // The stream is taken by value, so a caller can move in one that is partly read and get just the
  // remaining keys. An empty error string means that the listing ended without an error entry.
  std::vector<std::string> keys;
  std::string error;
  while (auto entry = stream.Next()) {
    if (entry->error) {
      error = entry->error->text();
      // The check itself asks for one more entry, which must not exist. The loop then stops
      // without adding a key for the error entry.
      EXPECT_FALSE(stream.Next()) << "an error entry is the last";
      break;
    }
    // The key is copied into a string of the vector's own, since the entry it comes from is gone
    // after this turn of the loop.
    keys.emplace_back(entry->object.key);
  }
  return {keys, error};
}

// The first Next fetches page one and gives "a"; "b" then comes from the page already held, and
// only after it is the second request sent. The token "tok/1+=" must be escaped as tok%2F1%2B%3D,
// since a bare "+" or "=" would change meaning in a query. The parameters stand in name order,
// which puts continuation-token before delimiter.
TEST(Listing, PagesFollowTheContinuationTokenOneAfterAnother) {
  TestServer server;
  server.Push(Ok(Page({"a", "b"}, true, "tok/1+=")));
  server.Push(Ok(Page({"c"}, false, "")));
  auto client = ClientFor(server);
  auto stream = client->ListObjects(kBucket, {.recursive = true});
  EXPECT_TRUE(server.Requests().empty()) << "nothing is sent before the first entry is asked for";
  auto first = stream.Next();
  ASSERT_TRUE(first && !first->error);
  EXPECT_EQ(server.Requests().size(), 1u) << "the next page waits until this one is drained";
  // One entry was taken above, so what is left starts at "b".
  auto [keys, error] = Drain(std::move(stream));
  EXPECT_EQ(error, "");
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "c"}));
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  const std::string b = std::string("/") + kBucket + "/";
  EXPECT_EQ(r[0].target, b + "?delimiter=&encoding-type=url&fetch-owner=true&list-type=2&prefix=");
  EXPECT_EQ(r[1].target, b + "?continuation-token=tok%2F1%2B%3D&delimiter=&encoding-type=url&"
                             "fetch-owner=true&list-type=2&prefix=");
}

// One row of the table: the replies the server gives in order, the keys that must come out, and
// the text of the error entry that must follow them. The error is empty when the listing has to
// end cleanly.
struct PageCase {
  const char* name;
  std::vector<Reply> pages;
  std::vector<std::string> keys;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class Pages : public ::testing::TestWithParam<PageCase> {};

TEST_P(Pages, DeliverTheirEntriesOrOneErrorEntryLast) {
  const PageCase& c = GetParam();
  TestServer server;
  for (const Reply& page : c.pages) server.Push(page);
  auto client = ClientFor(server);
  auto [keys, error] = Drain(client->ListObjects(kBucket, {.recursive = true}));
  EXPECT_EQ(keys, c.keys);
  EXPECT_EQ(error, c.error);
  // The count holds in both directions: no page is asked for after the end or after an error, and
  // no scripted page is left unasked. In the RefusedPage row it also shows that the 404 is not
  // tried again.
  EXPECT_EQ(server.Requests().size(), c.pages.size());
}

// A page is checked whole before its entries are delivered. So "ok" is lost along with the bad key
// "a%zzb", and in the circle row the third page's key "c" never appears: the pages name A, then B,
// then A again, and only "a" and "b" come out. The lambda at the end turns each row's name into
// the test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Pages,
    ::testing::Values(
        PageCase{"EmptyBucket", {Ok(Page({}, false, ""))}, {}, ""},
        // A token on a page that is not truncated leads nowhere: the listing ends there.
        PageCase{
            "ACompletePageEndsItWhateverTokenItNames", {Ok(Page({"a"}, false, "t"))}, {"a"}, ""},
        PageCase{
            "UrlDecodedKeys", {Ok(Page({"a%20b+c", "x%2Fy"}, false, ""))}, {"a b c", "x/y"}, ""},
        PageCase{"KeysSplitByMarkupAreWhole",
                 {Ok(Page({"a<![CDATA[b]]>c<!-- d -->e"}, false, ""))},
                 {"abce"},
                 ""},
        PageCase{"KeysAsTheyStandWithoutEncodingType",
                 {Ok(Page({"a%20b+c"}, false, "", ""))},
                 {"a%20b+c"},
                 ""},
        PageCase{"BadEscapeFailsTheWholePage",
                 {Ok(Page({"ok", "a%zzb"}, false, ""))},
                 {},
                 "invalid URL escape \"%zz\""},
        // A page broken twice fails with the check that comes first: values, then the
        // continuation token, then the escapes.
        PageCase{"TruncationIsCheckedBeforeEscapes",
                 {Ok(Page({"a%zz"}, true, ""))},
                 {},
                 "Truncated response should have continuation token set"},
        PageCase{"AValueIsCheckedBeforeAnEarlierEscape",
                 {Ok("<ListBucketResult><EncodingType>url</EncodingType><IsTruncated>false"
                     "</IsTruncated><Contents><Key>a%zz</Key></Contents><Contents><Key>b</Key>"
                     "<Size>x</Size></Contents></ListBucketResult>")},
                 {},
                 "parsing \"x\": invalid syntax"},
        PageCase{"TruncatedWithoutTokenAfterAGoodPage",
                 {Ok(Page({"a"}, true, "t")), Ok(Page({"b"}, true, ""))},
                 {"a"},
                 "Truncated response should have continuation token set"},
        PageCase{"APageThatNamesItselfAsTheNext",
                 {Ok(Page({"a"}, true, "t")), Ok(Page({"a"}, true, "t"))},
                 {"a"},
                 "the listing does not advance: the page asked for with continuation token "
                 "\"t\" names itself as the next"},
        PageCase{
            "PagesThatGoRoundInACircle",
            {Ok(Page({"a"}, true, "A")), Ok(Page({"b"}, true, "B")), Ok(Page({"c"}, true, "A"))},
            {"a", "b"},
            "the listing does not advance: the page asked for with continuation token "
            "\"B\" names \"A\", which was asked for before"},
        PageCase{"RefusedPage",
                 {Ok(Page({"a"}, true, "t")), Reply{.status = 404}},
                 {"a"},
                 "The specified bucket does not exist."},
        PageCase{"EmptyBodyIsEof", {Ok("")}, {}, "EOF"},
        PageCase{"ElementsInAnyNamespace",
                 {Ok("<s3:ListBucketResult xmlns:s3=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                     "<s3:IsTruncated>false</s3:IsTruncated><s3:Contents><s3:Key>k1</s3:Key>"
                     "</s3:Contents><Contents><Key>k2</Key></Contents></s3:ListBucketResult>")},
                 {"k1", "k2"},
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The bytes this process has taken from its allocator and not given back. Under the address
// sanitizer the sanitizer's own count, which leaves out what it holds back from reuse.
size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // Large blocks are served by mmap and counted in hblkhd, apart from uordblks, so both are needed
  // for the total. mallinfo2 has size_t fields, where those of the older mallinfo are int and wrap
  // on large heaps.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// A scripted server in a process of its own, so that what it records (every request, the tokens
// in them too) is not counted with this process's memory. The child starts the server, and with
// it the server's threads, after the fork.
class ServerProcess {
 public:
  // Two pipes join the processes: one carries the port number from child to parent, the other
  // carries no data and signals by being closed. If a pipe or the fork fails, port() stays 0,
  // which the caller has to check before it uses the endpoint.
  explicit ServerProcess(std::function<Reply(const RecordedRequest&)> handler) {
    int port_pipe[2], stop_pipe[2];
    if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0) return;
    // From here the handler and whatever it refers to exist twice. A counter that the handler
    // changes is changed in the child alone, and the parent's copy keeps its old value.
    pid_ = fork();
    if (pid_ == 0) {
      close(port_pipe[0]);
      // The child inherits a copy of the writing end as well. If it kept that open, its read below
      // would never see the end of the pipe and the child would not stop.
      close(stop_pipe[1]);
      {
        // The inner block makes the server's destructor run before _exit, which does not unwind
        // the stack.
        TestServer server;
        server.SetHandler(std::move(handler));
        const int port = server.port();
        // The port is sent only once the server exists, so a parent that has received it can
        // connect. An int is far below the size up to which pipe writes are atomic, so one write
        // is enough.
        if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(1);
        // Until the test closes its end.
        char byte;
        // Nothing is ever written to this pipe: read blocks until the writing end is closed and
        // then returns 0, which ends the loop. Only an interruption by a signal makes it try
        // again.
        while (read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
      }
      // The child must not return from the constructor, or it would run the rest of the test as a
      // second copy. With _exit it also skips exit handlers and does not flush output buffers
      // inherited from the parent, which would print their contents twice.
      _exit(0);
    }
    // The parent has to drop its own copy of the writing end before it reads. Otherwise a child
    // that died without sending its port would leave the read below waiting for ever instead of
    // returning 0.
    close(port_pipe[1]);
    close(stop_pipe[0]);
    stop_ = stop_pipe[1];
    // A short or failed read may have left part of a number in port_, so it is set back to 0, the
    // mark of a server that did not start.
    if (pid_ > 0 && read(port_pipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    close(port_pipe[0]);
  }
  ~ServerProcess() {
    // Closing comes before waiting: the child leaves its read only when this end is closed, so the
    // reverse order would block for ever. The wait then collects the child, so that no zombie is
    // left behind.
    if (stop_ >= 0) close(stop_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  // The parent's writing end of the stop pipe, held open for as long as the server is to run; -1
  // if the pipes could not be made.
  int stop_ = -1;
  int port_ = 0;
};

// A server that names a new token on every page, each token long, must not make the listing
// keep more the more pages it serves: the listing holds one page and what it needs to catch a
// circle, not every token it was given. Past thousands of pages it still catches a page that
// names one asked for just before.
TEST(Listing, EndlessFreshTokensKeepItsMemoryBounded) {
  // The count has to be high enough for kept tokens to show against the 16 MiB allowance below:
  // 2500 tokens of 16 KiB come to more than twice that.
  constexpr int kPages = 2500;
  const std::string padding(16 << 10, 'x');  // a record of every token would keep 40 MiB
  // The page number leads, so the tokens differ near their start: token(7) is "t7-" followed by
  // 16384 times "x".
  auto token = [&padding](int page) { return "t" + std::to_string(page) + "-" + padding; };
  std::atomic<int> served = 0;
  ServerProcess server([&](const RecordedRequest&) {
    const int page = ++served;
    // The page asked for with the last token names the one before it.
    const int next = page <= kPages ? page : page - 2;
    return Ok(Page({"k" + std::to_string(page)}, true, token(next)));
  });
  ASSERT_NE(server.port(), 0);
  // ClientFor needs a TestServer object in this process. Here there is only an endpoint, so the
  // client is made and given its region by hand.
  auto client = TestClient(server.endpoint());
  ClientTestPeer::region_memory(*client).Set(kBucket, "us-east-1");
  auto stream = client->ListObjects(kBucket, {.recursive = true});
  auto first = stream.Next();
  ASSERT_TRUE(first && !first->error) << (first ? first->error->text() : "end");
  // Measured after the first page, so that the connection and one held page are already in the
  // baseline and only growth over the later pages counts.
  const size_t before = AllocatedBytes();
  // Each page holds a single key, so each Next here costs one request. The loop ends with page
  // 2500, the last that names a fresh token.
  for (int page = 2; page <= kPages; ++page) {
    auto entry = stream.Next();
    ASSERT_TRUE(entry && !entry->error) << page << ": " << (entry ? entry->error->text() : "end");
    ASSERT_EQ(entry->object.key, "k" + std::to_string(page));
  }
  const size_t after = AllocatedBytes();
  // The allowance is added to the earlier figure instead of subtracting the two, because memory
  // may also have shrunk and the unsigned difference would then wrap round. The difference in the
  // message is worked out only on failure, when the later figure is the larger.
  EXPECT_LT(after, before + (size_t{16} << 20)) << "grew by " << (after - before) << " bytes";
  // This asks for page 2501. Its key must not be delivered, since the page is refused for the
  // token it names.
  auto last = stream.Next();
  ASSERT_TRUE(last && last->error);
  EXPECT_EQ(last->error->text(),
            "the listing does not advance: the page asked for with "
            "continuation token \"" +
                token(kPages) + "\" names \"" + token(kPages - 1) +
                "\", which was asked for before");
  EXPECT_FALSE(stream.Next());
}

// The listing has no other way to report than its stream, so a bad name comes out as the first and
// last entry. GetObject differs: its name check fails at the call.
TEST(Listing, AnInvalidNameGivesAClosedStreamWithOneErrorAndSendsNothing) {
  TestServer server;
  auto client = ClientFor(server);
  auto [keys, error] = Drain(client->ListObjects("ab", {.recursive = true}));
  EXPECT_EQ(error, "Bucket name cannot be shorter than 3 characters");
  EXPECT_TRUE(server.Requests().empty());
}

// The truncated first page names no marker, so the listing goes on from its last key and sends
// marker=k1. The second Next crosses over to the empty last page and ends there. The entry's ETag
// keeps its quotes, whereas the reader and the upload strip them.
TEST(Listing, ASnowballBucketIsListedWithTheFirstVersion) {
  TestServer server;
  server.Push(
      Ok("<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>k1</Key>"
         "<ETag>\"q\"</ETag></Contents></ListBucketResult>"));
  server.Push(Ok("<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>"));
  auto client = ClientFor(server, "snowball");
  auto stream = client->ListObjects(kBucket, {.recursive = true});
  auto entry = stream.Next();
  ASSERT_TRUE(entry && !entry->error);
  EXPECT_EQ(entry->object.etag, "\"q\"");
  EXPECT_FALSE(stream.Next());
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  const std::string b = std::string("/") + kBucket + "/";
  EXPECT_EQ(r[0].target, b + "?delimiter=&encoding-type=url&prefix=");
  EXPECT_EQ(r[1].target, b + "?delimiter=&encoding-type=url&marker=k1&prefix=");
}

// The page is complete, so its marker would never be used, yet its bad escape fails the page and
// the good key "k" is not delivered. In the second version, a token on a complete page does no
// harm.
TEST(Listing, TheFirstVersionDecodesTheNextMarkerOfEveryPage) {
  TestServer server;
  server.Push(
      Ok("<ListBucketResult><EncodingType>url</EncodingType><IsTruncated>false</IsTruncated>"
         "<NextMarker>a%zz</NextMarker><Contents><Key>k</Key></Contents></ListBucketResult>"));
  auto client = ClientFor(server, "snowball");
  auto [keys, error] = Drain(client->ListObjects(kBucket, {.recursive = true}));
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(error, "invalid URL escape \"%zz\"");
}

// The download reader: header checks in their order, then the outcome of reads.
struct ReaderCase {
  const char* name;
  Reply answer;
  // The size of the buffer passed to every read of the case; with the 17-byte object, 8 gives
  // reads of 8, 8 and 1 bytes.
  size_t buffer;
  std::vector<size_t> bytes;  // what each read returns
  std::string ending;         // "end" or the error text of the last read
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

// Only the TEST_P below uses this fixture. Its suite is registered as "Table/Reader", so the plain
// TEST cases named Reader form a suite of their own and do not clash with it.
class Reader : public ::testing::TestWithParam<ReaderCase> {};

// Extra headers are appended as a list and not merged by name, so a test can send the same header
// twice in a chosen order.
Reply Object(std::string body, std::vector<std::pair<std::string, std::string>> extra = {}) {
  Reply r{.status = 200, .headers = {{"Last-Modified", kModified}}, .body = std::move(body)};
  for (auto& h : extra) r.headers.push_back(std::move(h));
  return r;
}

TEST_P(Reader, ReadsAndEndsAsTheAnswerAllows) {
  const ReaderCase& c = GetParam();
  TestServer server;
  server.Push(c.answer);
  auto client = ClientFor(server);
  auto reader = client->GetObject(kBucket, "element10");
  // A reader is handed out even when the answer is to be a 404, because the request goes out with
  // the first read. Failures of the answer therefore show up in Read and not here.
  ASSERT_TRUE(reader);
  std::vector<char> buffer(c.buffer);
  for (size_t i = 0; i < c.bytes.size(); ++i) {
    objectstore::ReadOutcome read = reader->Read(buffer);
    EXPECT_EQ(read.bytes, c.bytes[i]) << "read " << i;
    // The last listed read must bring its bytes and the ending together: {17} with "end" means
    // that one read returns 17 bytes and already reports the end. Reads before it must report
    // neither end nor error.
    const bool last = i + 1 == c.bytes.size();
    if (!last) {
      EXPECT_FALSE(read.end_of_data || read.error) << "read " << i;
      continue;
    }
    if (c.ending == "end") {
      EXPECT_TRUE(read.end_of_data);
      EXPECT_FALSE(read.error);
    } else {
      ASSERT_TRUE(read.error);
      EXPECT_EQ(read.error->text(), c.ending);
    }
  }
  // Sticky: a further read gives nothing more, repeats the ending and sends nothing.
  objectstore::ReadOutcome again = reader->Read(buffer);
  EXPECT_EQ(again.bytes, 0u);
  EXPECT_EQ(again.end_of_data, c.ending == "end");
  // Still a single request: neither a refused answer nor a body cut short makes the reader ask
  // again.
  EXPECT_EQ(server.Requests().size(), 1u);
}

// It is 17 bytes long, the figure that the byte counts and the Content-Length in the table rest
// on.
const std::string k17 = "10 hello world 10";

// The chunked row carries five bytes under a Content-Length of 3 and reads them as 3 and 2; a
// reader that believed the header would end after the first read. CutShort delivers its 10 bytes
// in the same read as the error. The NoLastModified text has two spaces after "parse" because the
// missing header is quoted as an empty string.
INSTANTIATE_TEST_SUITE_P(
    Table, Reader,
    ::testing::Values(
        ReaderCase{"WholeObjectInOneRead", Object(k17), 8192, {17}, "end"},
        ReaderCase{"BufferFilledExactlyAtTheSize", Object(k17), 17, {17}, "end"},
        ReaderCase{"SmallBuffer", Object(k17), 8, {8, 8, 1}, "end"},
        ReaderCase{"PartialContentIsAccepted",
                   Reply{.status = 206, .headers = {{"Last-Modified", kModified}}, .body = k17},
                   8192,
                   {17},
                   "end"},
        ReaderCase{"CutShort",
                   Reply{.status = 200,
                         .headers = {{"Last-Modified", kModified}, {"Content-Length", "17"}},
                         .body = k17,
                         .cut_after = 10},
                   8192,
                   {10},
                   "unexpected EOF"},
        ReaderCase{"EmptyObject", Object(""), 8192, {0}, "end"},
        ReaderCase{"AChunkedBodyHasNoLengthWhateverItsContentLengthSays",
                   Reply{.raw = std::string("HTTP/1.1 200 OK\r\nLast-Modified: ") + kModified +
                                "\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
                                "5\r\n01234\r\n0\r\n\r\n"},
                   3,
                   {3, 2},
                   "end"},
        ReaderCase{
            "NotFound", Reply{.status = 404}, 8192, {0}, "The specified key does not exist."},
        ReaderCase{"NoLastModified",
                   Reply{.status = 200, .body = k17},
                   8192,
                   {0},
                   "Last-Modified time format is invalid, failed with unable to parse  in any of "
                   "the input formats: Mon, 2 Jan 2006 15:04:05 GMT; Mon, _2 Jan 2006 15:04:05 "
                   "GMT; Mon, 02 Jan 06 15:04:05 GMT"},
        ReaderCase{"BadExpires",
                   Object(k17, {{"Expires", "soon"}}),
                   8192,
                   {0},
                   "'Expiry' is not in supported format: unable to parse soon in any of the "
                   "input formats: Mon, 2 Jan 2006 15:04:05 GMT; Mon, _2 Jan 2006 15:04:05 GMT; "
                   "Mon, 02 Jan 06 15:04:05 GMT"},
        ReaderCase{"RestoreWithoutOngoingRequest",
                   Object(k17, {{"X-Amz-Restore", "x"}}),
                   8192,
                   {0},
                   "unexpected restore header"},
        ReaderCase{
            "RestoreWithABadExpiryDate",
            Object(k17, {{"X-Amz-Restore", "ongoing-request=\"false\", expiry-date=\"soon\""}}),
            8192,
            {0},
            "unable to parse soon in any of the input formats: Mon, 2 Jan 2006 15:04:05 "
            "GMT; Mon, _2 Jan 2006 15:04:05 GMT; Mon, 02 Jan 06 15:04:05 GMT"},
        // Parts are joined by a comma and a space; without the space there is no expiry part.
        ReaderCase{
            "RestoreWhosePartsAreNotJoinedAsParts",
            Object(k17, {{"X-Amz-Restore", "ongoing-request=\"false\",expiry-date=\"soon\""}}),
            8192,
            {17},
            "end"}),
    [](const auto& info) { return std::string(info.param.name); });

// Metadata names lose their prefix and are compared without regard to case, so the two colour
// headers are one entry, "Colour", and the first value, "blue", wins. The expected times lie one
// day of 86400 seconds apart: 1356048000, 1356134400 and 1356220800 for 21, 22 and 23 December
// 2012. The weekday in a date is not held against it, as 23 December 2012 was a Sunday and not a
// Friday.
TEST(Reader, TheDescriptionComesFromTheAnswersHeaders) {
  TestServer server;
  server.Push(Object(
      k17, {{"ETag", "\"e\""},
            {"Content-Type", " text/plain "},
            {"Expires", "Fri, 21 Dec 2012 00:00:00 GMT"},
            {"X-Amz-Version-Id", "v1"},
            {"X-Amz-Delete-Marker", "true"},
            {"X-Amz-Replication-Status", "COMPLETED"},
            {"X-Amz-Expiration", "expiry-date=\"Fri, 23 Dec 2012 00:00:00 GMT\", rule-id=\"r\""},
            {"x-amz-meta-colour", "blue"},
            {"X-Amz-Meta-Colour", "red"},
            {"X-Amz-Meta-Size-Class", "s"},
            {"X-Amz-Tagging", "a=b"},
            {"X-Amz-Tagging-Count", "1"},
            {"X-Amz-Restore",
             "ongoing-request=\"false\", "
             "expiry-date=\"Sat, 22 Dec 2012 00:00:00 GMT\""}}));
  auto client = ClientFor(server);
  auto reader = client->GetObject(kBucket, "element10");
  ASSERT_TRUE(reader);
  char buffer[64];
  auto read = reader->Read(buffer);
  ASSERT_FALSE(read.error) << read.error->text();
  // The description is filled from the answer's headers, so it is looked at only after a first
  // read has sent the request.
  const objectstore::ObjectDescription& o = reader->description();
  using std::chrono::seconds;
  EXPECT_EQ(o.key, "element10");
  EXPECT_EQ(o.etag, "e");
  EXPECT_EQ(o.size, 17);
  EXPECT_EQ(o.content_type, "text/plain");
  EXPECT_EQ(o.last_modified.time_since_epoch(), seconds(1797843600));
  EXPECT_EQ(o.expires.time_since_epoch(), seconds(1356048000));
  EXPECT_EQ(o.version_id, "v1");
  EXPECT_TRUE(o.delete_marker);
  EXPECT_EQ(o.replication_status, "COMPLETED");
  EXPECT_EQ(o.expiration.time_since_epoch(), seconds(1356220800));
  EXPECT_EQ(o.expiration_rule_id, "r");
  EXPECT_EQ(o.user_metadata, (std::vector<std::pair<std::string, std::string>>{
                                 {"Colour", "blue"}, {"Size-Class", "s"}}));
  EXPECT_EQ(o.tags, "a=b");
  EXPECT_EQ(o.tag_count, 1);
  EXPECT_FALSE(o.restore_ongoing);
  EXPECT_EQ(o.restore_expiry.time_since_epoch(), seconds(1356134400));
}

// The outcome of the first read of the object "k", which the server answers.
objectstore::ReadOutcome FirstRead(const TestServer& server) {
  // The client and the reader end with this function, which returns just the outcome. A test that
  // needs the description or a second read has to build its own reader.
  auto client = ClientFor(server);
  auto reader = client->GetObject(kBucket, "k");
  EXPECT_TRUE(reader);
  char buffer[64];
  return reader->Read(buffer);
}

TEST(Reader, DifferingContentLengthsFailTheFirstReadInTransport) {
  TestServer server;
  // A handler gives the same answer to however many attempts the request path makes, where a
  // pushed reply would serve one of them. The raw form is needed to send two Content-Length
  // headers that contradict each other.
  server.SetHandler([](const RecordedRequest&) {
    return Reply{.raw = std::string("HTTP/1.1 200 OK\r\nLast-Modified: ") + kModified +
                        "\r\nContent-Length: 5\r\nContent-Length: 10\r\n\r\n0123456789"};
  });
  const objectstore::ReadOutcome read = FirstRead(server);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.bytes, 0u);
  EXPECT_THAT(read.error->text(),
              HasSubstr(": answer has differing Content-Length headers \"5\" and \"10\""));
}

TEST(Reader, TagCountThatIsNoIntegerFailsTheFirstRead) {
  TestServer server;
  server.Push(Object("", {{"X-Amz-Tagging-Count", "x"}}));
  const objectstore::ReadOutcome read = FirstRead(server);
  ASSERT_TRUE(read.error);
  // Only the fixed beginning is compared; the wording of the number parser's own message is left
  // open.
  EXPECT_THAT(read.error->text(),
              StartsWith("x-amz-tagging-count is not an integer, failed with "));
}

// HTTP/1.1 framing cannot stand on a Content-Length that is no number, so the transport refuses
// such an answer before any header reaches the reader: the read fails with the transport's text,
// after the request path's retries.
TEST(Reader, ContentLengthThatIsNoIntegerFailsTheFirstReadInTransport) {
  TestServer server;
  server.SetHandler([](const RecordedRequest&) {
    return Reply{.close = true,
                 .raw = std::string("HTTP/1.1 200 OK\r\nLast-Modified: ") + kModified +
                        "\r\nContent-Length: abc\r\n\r\n"};
  });
  const objectstore::ReadOutcome read = FirstRead(server);
  ASSERT_TRUE(read.error);
  EXPECT_THAT(read.error->text(),
              StartsWith("Get \"http://" + server.endpoint() + "/run-bucket/k\": "));
  EXPECT_THAT(read.error->text(), HasSubstr("Content-Length"));
  // The first attempt and nine retries, each of them answered by the handler.
  EXPECT_EQ(server.Requests().size(), 10u);
}

TEST(Reader, ANameCheckFailsAtTheCallAndAnUnreadReaderSendsNothing) {
  TestServer server;
  auto client = ClientFor(server);
  auto blank = client->GetObject(kBucket, " ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "Object name cannot be empty");
  {
    // The block ends the unread reader's life before the requests are counted, so the check covers
    // its destruction too. A name of blanks alone, as above, counts as empty and yields no reader
    // at all.
    auto unread = client->GetObject(kBucket, "element0");
    ASSERT_TRUE(unread);
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Upload, AcceptsOnly200AndDefaultsTheContentType) {
  TestServer server;
  server.Push(Reply{.status = 200});
  // A 204 is a success in HTTP, but the upload takes it as a refusal. With no body to decode, the
  // error text is made from the status itself, "204 No Content".
  server.Push(Reply{.status = 204});
  auto client = ClientFor(server);
  const std::string content = "0 hello world 0";
  objectstore::MemoryBody first(content);
  auto put = client->PutObject(kBucket, "element0", first, 15, {});
  ASSERT_TRUE(put) << put.error().text();
  EXPECT_EQ(put->etag, "");
  objectstore::MemoryBody second(content);
  auto refused = client->PutObject(kBucket, "element0", second, 15, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "204 No Content");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(*r[0].Header("Content-Type"), "application/octet-stream");
  // Header gives a pointer that is null when the request did not carry that header.
  EXPECT_EQ(r[0].Header("Content-Md5"), nullptr);

  objectstore::MemoryBody big("");
  // The size is passed apart from the body, so the test can claim 16 MiB without holding them. The
  // request count staying at 2 shows that the refusal comes before anything is sent.
  auto too_big = client->PutObject(kBucket, "big", big, 16 * 1024 * 1024, {});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(server.Requests().size(), 2u) << "nothing is sent for an upload it cannot make";
}

TEST(Upload, ARefusedAnswerCutShortGetsTheFallbackOfItsStatus) {
  // The bytes that did arrive form an Error document, but a body read part-way is not decoded.
  const std::string document = "<Error><Code>Foo</Code><Message>M</Message></Error>";
  TestServer server;
  // The answer promises 200 bytes and stops after the 51 of the document. Were it decoded, the
  // error would have code "Foo" and text "M"; instead the code comes from the status and the text
  // is the bytes as they arrived.
  server.Push(Reply{.status = 206,
                    .headers = {{"Content-Length", "200"}},
                    .body = document,
                    .cut_after = document.size()});
  auto client = ClientFor(server);
  objectstore::MemoryBody body("0 hello world 0");
  auto put = client->PutObject(kBucket, "element0", body, 15, {});
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text(), document);
  ASSERT_NE(objectstore::ServiceRecordOf(put.error()), nullptr);
  EXPECT_EQ(objectstore::ServiceRecordOf(put.error())->code, "206 Partial Content");
}

TEST(Upload, TheSummaryComesFromTheAnswersHeaders) {
  TestServer server;
  server.Push(Reply{.status = 200,
                    .headers = {{"ETag", "\"9b2cf535f27731c974343645a3985328\""},
                                {"X-Amz-Version-Id", "v1"},
                                {"X-Amz-Expiration",
                                 "expiry-date=\"Fri, 23 Dec 2012 00:00:00 GMT\", "
                                 "rule-id=\"picture-deletion-rule\""}}});
  auto client = ClientFor(server);
  objectstore::MemoryBody body("0 hello world 0");
  auto put = client->PutObject(kBucket, "element0", body, 15, {});
  ASSERT_TRUE(put) << put.error().text();
  EXPECT_EQ(put->etag, "9b2cf535f27731c974343645a3985328");
  EXPECT_EQ(put->version_id, "v1");
  // The answer names no size, so this is the one given in the call.
  EXPECT_EQ(put->size, 15);
  EXPECT_EQ(put->expiration_rule_id, "picture-deletion-rule");
  EXPECT_EQ(put->expiration.time_since_epoch(), std::chrono::seconds(1356220800));
}

TEST(Buckets, CreationAcceptsOnly200AndAnEmptyBucketListingIsEof) {
  TestServer server;
  // The replies are used in order: the 204 answers the creation and the empty 200 answers the
  // bucket listing.
  server.Push(Reply{.status = 204});
  server.Push(Reply{.status = 200});
  auto client = ClientFor(server);
  auto made = client->MakeBucket("new-bucket", "", false);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "204 No Content");
  // A refused creation must leave no region behind, or later requests would rely on a bucket that
  // was not made.
  EXPECT_FALSE(ClientTestPeer::region_memory(*client).Get("new-bucket"));
  auto listed = client->ListBuckets();
  ASSERT_FALSE(listed);
  // An empty body is not taken for an account without buckets: the decoder finds no document and
  // the call fails.
  EXPECT_EQ(listed.error().text(), "EOF");
}

TEST(Upload, ARetrySendsTheSameBytesAgain) {
  TestServer server;
  server.Push(Reply{.status = 503});
  server.Push(Reply{.status = 200});
  auto client = ClientFor(server);
  const std::string content = "prefix:0 hello world 0";
  objectstore::MemoryBody body(content);
  // The upload starts after the 7 characters of "prefix:". A retry has to go back to this
  // position; returning to 0 would send the prefix, and not going back would send nothing.
  ASSERT_TRUE(body.Seek(7));
  ASSERT_TRUE(client->PutObject(kBucket, "element0", body, 15, {}));
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  // The chunk head starts with the size in hexadecimal up to a semicolon, so the 15 bytes of
  // content appear as "f".
  EXPECT_EQ(r[0].body.substr(0, r[0].body.find(';')), "f");
  EXPECT_NE(r[1].body.find("\r\n0 hello world 0\r\n"), std::string::npos);
  EXPECT_EQ(r[0].body.size(), r[1].body.size());
}

TEST(Upload, AnAnswerBeforeTheBodyIsReadLetsTheUploadFinishOnTheSameConnection) {
  // The answer comes while most of the body is still to be sent; the upload has to go on from
  // the request's own reader, which must outlive the request path's attempt.
  TestServer server(TestServer::Options{.answer_before_body = true});
  server.Push(Reply{.status = 200, .headers = {{"ETag", "\"e1\""}}});
  server.Push(Reply{.status = 200, .headers = {{"ETag", "\"e2\""}}});
  auto client = ClientFor(server);
  std::string content(4 << 20, '\0');
  // The repeating alphabet makes lost or misplaced bytes visible, unless they are off by an exact
  // multiple of 26.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  // The second upload shows that the first one left the connection usable, with the rest of its
  // body sent in full.
  for (const char* etag : {"e1", "e2"}) {
    objectstore::MemoryBody body(content);
    auto put = client->PutObject(kBucket, "big", body, static_cast<int64_t>(content.size()), {});
    ASSERT_TRUE(put) << put.error().text();
    EXPECT_EQ(put->etag, etag);
  }
  // The server records a request once it has read its body, which may be after the client is done.
  ASSERT_TRUE(server.WaitForRequests(2, std::chrono::seconds(20)));
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  for (const auto& request : r) {
    // The recorded body still has its chunk heads and line ends, and the Content-Length covers
    // those too, not just the 4 MiB of content.
    EXPECT_EQ(std::to_string(request.body.size()), *request.Header("Content-Length"));
    // The chunks carry the content in order, and the stream ends with its final chunk.
    std::string data;
    for (size_t at = 0;;) {
      const size_t head_end = request.body.find("\r\n", at);
      ASSERT_NE(head_end, std::string::npos);
      // Conversion stops at the first character that is no hexadecimal digit, so whatever follows
      // the size in the head is ignored: a head starting "f;" gives 15.
      const size_t size = std::stoul(request.body.substr(at, head_end - at), nullptr, 16);
      if (size == 0) break;
      data.append(request.body, head_end + 2, size);
      // Steps over the head's line end, the data and the line end after the data, to land on the
      // next chunk head.
      at = head_end + 2 + size + 2;
    }
    // Compared as a plain condition, because EXPECT_EQ would print both strings of 4 MiB on a
    // failure.
    EXPECT_TRUE(data == content) << "the uploaded bytes differ from the content";
  }
  EXPECT_EQ(r[1].connection, r[0].connection);
}

}  // namespace
}  // namespace s3timer::test_support
