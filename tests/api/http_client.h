#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hearthold::testing {

// A plain blocking HTTP/1.1 client over a loopback socket, so tests control every byte.
struct HttpResult {
  int status = 0;                              // 0 when no answer arrived
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string raw;
};

// A connected socket to 127.0.0.1:port with a receive time limit; -1 on failure.
int connectLoopback(std::uint16_t port,
                    std::chrono::milliseconds recv_timeout = std::chrono::seconds(10));
bool sendAll(int fd, const std::string& data);
// Reads until the peer closes (or the time limit) and parses the answer.
HttpResult readUntilClose(int fd);
// Reads exactly one answer whose body length is given by Content-Length (no body at all
// for the answer to a HEAD request).
HttpResult readOne(int fd, bool head = false);
HttpResult parseResponse(const std::string& raw);

// "METHOD path HTTP/1.1" with Host 127.0.0.1:port, Connection: close, the extra headers,
// and Content-Length when a body is given (or when `with_length` is set).
std::string buildRequest(const std::string& method, const std::string& path, std::uint16_t port,
                         const std::string& body = {},
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         bool keep_alive = false);

// One request on a fresh connection.
HttpResult roundTrip(std::uint16_t port, const std::string& raw_request);

// True when the peer has closed the connection (EOF or reset) within `wait`.
bool peerClosed(int fd, std::chrono::milliseconds wait);

}  // namespace hearthold::testing
