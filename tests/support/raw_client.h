// A blocking loopback client socket for tests that speak to the test servers byte by byte. The
// receive limit only keeps a broken server from hanging the test run; no test depends on it.
#pragma once

#include <string>
#include <string_view>

namespace s3timer::test_support {

class RawClient {
 public:
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  int fd() const { return fd_; }
  bool connected() const { return connected_; }

  void Send(std::string_view bytes);
  // One answer: the head, then Content-Length body bytes (none after HEAD), or fewer if the
  // server closes first. Empty when the server closes without a word.
  std::string ReadAnswer(bool head_request = false);
  // Everything until the server closes.
  std::string ReadToEnd();
  // True once the server has closed its side and nothing more is left to read.
  bool SeesClose() { return buffer_.empty() && !Fill(); }

 private:
  bool Fill();
  std::string Take(size_t n);

  int fd_;
  bool connected_ = false;
  std::string buffer_;  // received, not yet taken
};

}  // namespace s3timer::test_support
