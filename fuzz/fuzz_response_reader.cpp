// The framing of answers: status line, headers, Content-Length and chunked bodies, trailers,
// bodies that run to the close, interim and bodiless answers, and answers following one another
// on a kept connection. The trailers' bound is set small, so that inputs of a few KiB reach it.
//
// Input: one byte that steers how the bytes arrive and are read (bit 0: the request was a HEAD;
// the rest seeds the cuts), then the bytes the server sends. They arrive in pieces of varying
// size and are read into buffers of varying size, as a slow or hostile server would have it.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "transport/exchange.h"
#include "transport/exchange_test_support.h"

using namespace s3timer;
using namespace s3timer::transport;
using test_support::ResponseReaderTestPeer;
using test_support::ScriptedBytes;

namespace {
constexpr size_t kTrailerBound = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool head_request = (data[0] & 1) != 0;
  fuzz::Cuts cuts(data[0] >> 1);
  const std::string_view stream = fuzz::AsText(data + 1, size - 1);

  std::vector<std::string_view> pieces;
  for (size_t at = 0; at < stream.size();) {
    const size_t n = std::min(cuts.Size(4096), stream.size() - at);
    pieces.push_back(stream.substr(at, n));
    at += n;
  }
  ScriptedBytes source(std::move(pieces));

  ResponseReader reader(kTrailerBound);
  size_t body_total = 0;
  std::vector<char> buffer(8192);
  // Answers follow one another for as long as the connection could be used again.
  for (int answer = 0; answer < 8; ++answer) {
    reader.Begin(head_request);
    if (!ResponseReaderTestPeer::ReadHead(reader, source)) return 0;

    const int status = reader.status();
    FUZZ_CHECK(status >= 100 && status <= 999 && (status >= 200 || status == 101),
               "status " + std::to_string(status));
    FUZZ_CHECK(reader.status_text().starts_with(std::to_string(status)), reader.status_text());
    std::string shown = reader.status_text() + "\n";
    for (const Header& h : reader.headers()) shown += "[" + h.name + "]: [" + h.value + "]\n";
    for (const Header& h : reader.headers()) {
      FUZZ_CHECK(!h.name.empty(), shown);
      // A header carrying a line break could pass a server's text on as a field of its own.
      for (const std::string* text : {&h.name, &h.value}) {
        FUZZ_CHECK(text->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos, shown);
      }
    }

    // 1xx, 204 and 304 never have a body, whatever their headers say; nor has a HEAD's answer.
    const bool bodiless = head_request || status == 204 || status == 304;
    if (bodiless) FUZZ_CHECK(reader.done(), "a body awaited after " + reader.status_text());

    // Half the answers have their body taken where it lies when it can be.
    if (cuts.Next() % 2 == 0) {
      std::string taken;
      const auto offset = reader.TakeBufferedBody(taken);
      if (!offset) return 0;
      if (*offset) {
        FUZZ_CHECK(reader.done() && *offset <= taken.size(), "a taken body that is not whole");
        body_total += taken.size() - **offset;
        FUZZ_CHECK(body_total <= stream.size(), "more body bytes than the server sent");
      } else {
        FUZZ_CHECK(taken.empty(), "a body not taken, yet the string changed");
      }
    }
    while (!reader.done()) {
      const size_t room = cuts.Size(buffer.size());
      const auto n =
          ResponseReaderTestPeer::ReadBody(reader, source, std::span<char>(buffer.data(), room));
      // The bound is checked after each parse call, whose input is at most the room.
      FUZZ_CHECK(ResponseReaderTestPeer::trailer_bytes(reader) <= kTrailerBound + buffer.size(),
                 "trailers past the bound");
      if (!n) return 0;
      FUZZ_CHECK(*n <= room, "more than the room");
      FUZZ_CHECK(*n > 0 || reader.done(), "no bytes, yet the body goes on");
      body_total += *n;
      FUZZ_CHECK(body_total <= stream.size(), "more body bytes than the server sent");
      if (head_request) FUZZ_CHECK(*n == 0, "a body for a HEAD request");
    }
    FUZZ_CHECK(ResponseReaderTestPeer::trailer_bytes(reader) <= kTrailerBound,
               "an answer whose trailers passed the bound");
    const auto after = ResponseReaderTestPeer::ReadBody(
        reader, source, std::span<char>(buffer.data(), buffer.size()));
    FUZZ_CHECK(after && *after == 0, "bytes after the body's end");
    if (!reader.reusable()) return 0;
  }
  return 0;
}
