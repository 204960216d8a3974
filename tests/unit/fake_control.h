// A stand-in for the control service in unit tests: answers every datagram on AUTHPORT (locks)
// and AUTHPORT + 7 (FREE) with a fixed 4-byte number and remembers the requests, so that clients
// of the control protocol run without a server and without their 10-second wait.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config.h"

class FakeControl {
 public:
  struct Request {
    int32_t port_offset;  // 0 main role, 7 FREE
    int32_t index;
    std::string id;
  };

  explicit FakeControl(int32_t answer = 1) : answer_(answer) {
    std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 50 && socks_[0] < 0; attempt++) {
      const int32_t base = 20000 + static_cast<int32_t>(rng() % 30000);
      int a = Bind(base);
      int b = a >= 0 ? Bind(base + 7) : -1;
      if (a >= 0 && b >= 0) {
        socks_[0] = a;
        socks_[1] = b;
        saved_ = AUTHPORT;
        AUTHPORT = base;
      } else {
        if (a >= 0) {
          close(a);
        }
      }
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeControl() {
    stop_ = true;
    thread_.join();
    close(socks_[0]);
    close(socks_[1]);
    AUTHPORT = saved_;
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }

 private:
  static int Bind(int32_t port) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(s);
      return -1;
    }
    return s;
  }
  void Serve() {
    while (!stop_) {
      pollfd p[2] = {{socks_[0], POLLIN, 0}, {socks_[1], POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) {
        continue;
      }
      for (int i = 0; i < 2; i++) {
        if ((p[i].revents & POLLIN) == 0) {
          continue;
        }
        uint8_t buf[600];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = recvfrom(socks_[i], buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 8) {
          continue;
        }
        Request r;
        r.port_offset = i == 0 ? 0 : 7;
        r.index = static_cast<int32_t>(buf[0] | (buf[1] << 8) | (buf[2] << 16) | (static_cast<uint32_t>(buf[3]) << 24));
        r.id.assign(reinterpret_cast<const char *>(buf + 4), strnlen(reinterpret_cast<const char *>(buf + 4), 32));
        {
          std::lock_guard<std::mutex> g(mu_);
          requests_.push_back(r);
        }
        uint8_t ans[4];
        for (int k = 0; k < 4; k++) {
          ans[k] = static_cast<uint8_t>(static_cast<uint32_t>(answer_) >> (8 * k));
        }
        sendto(socks_[i], ans, 4, 0, reinterpret_cast<sockaddr *>(&from), fl);
      }
    }
  }

  int32_t answer_;
  int socks_[2] = {-1, -1};
  int32_t saved_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Request> requests_;
};
