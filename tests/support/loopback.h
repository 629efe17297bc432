// A listening TCP socket on 127.0.0.1 at a port the system picks, for the test servers.
#pragma once

namespace s3timer::testing {

// Returns the listening descriptor and sets `port`, or returns -1 (errno tells why).
int ListenOnLoopback(int backlog, int& port);

}  // namespace s3timer::testing
