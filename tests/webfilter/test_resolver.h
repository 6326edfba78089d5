#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "webfilter/dns.h"

namespace hearthold::testing {

// A UDP resolver for tests: answers every query with its question echoed and, for A
// questions, one A record `answer` (TTL 60); or SERVFAIL; or nothing at all.
class TestResolver {
 public:
  enum class Mode { Answer, ServFail, Silent };

  explicit TestResolver(const std::string& ip = "127.0.0.1", std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    addr_ = ip + ":" + std::to_string(ntohs(sa.sin_port));
    thread_ = std::thread([this] { loop(); });
  }
  ~TestResolver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  TestResolver(const TestResolver&) = delete;
  TestResolver& operator=(const TestResolver&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& addr() const { return addr_; }
  void setMode(Mode m) { mode_ = m; }
  int queries() const { return queries_; }

  static constexpr std::uint8_t kAnswer[4] = {192, 0, 2, 77};

 private:
  void loop() {
    std::vector<std::uint8_t> buf(65535);
    while (!stop_) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n =
          ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 12) continue;
      ++queries_;
      if (mode_ == Mode::Silent) continue;
      std::vector<std::uint8_t> q(buf.begin(), buf.begin() + n);
      auto parsed = webfilter::ParseQuery(q);
      if (!parsed) continue;
      std::vector<std::uint8_t> r(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(parsed->end));
      r[2] |= 0x80;  // QR
      r[3] = mode_ == Mode::ServFail ? 0x82 : 0x80;
      for (int i = 6; i < 12; ++i) r[i] = 0;
      if (mode_ == Mode::Answer && parsed->question.type == 1) {
        r[7] = 1;
        const std::uint8_t rr[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
        r.insert(r.end(), std::begin(rr), std::end(rr));
        r.insert(r.end(), std::begin(kAnswer), std::end(kAnswer));
      }
      ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int fd_ = -1;
  std::string addr_;
  std::atomic<Mode> mode_{Mode::Answer};
  std::atomic<int> queries_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace hearthold::testing
