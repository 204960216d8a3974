// A stand-in for the control service in unit tests: answers every datagram on the endpoints
// AUTHPORT (locks) and AUTHPORT + 7 (FREE), in a control folder of its own, with a fixed 4-byte
// number and remembers the requests, so that clients of the control protocol run without a server
// and without their 10-second wait.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "control_sockets.h"

class FakeControl {
 public:
  struct Request {
    int32_t port_offset;  // 0 main role, 7 FREE
    int32_t index;
    std::string id;
  };

  explicit FakeControl(int32_t answer = 1) : answer_(answer) {
    char tmpl[] = "/tmp/kelv_ctl_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) {
      dir_ = tmpl;
    }
    saved_folder_ = CTLSOCK_Folder();
    CTLSOCK_SetFolder((dir_ + "/control").c_str());
    saved_ = AUTHPORT;
    AUTHPORT = 9000;
    if (!CTLSOCK_MakeServer(&socks_[0], AUTHPORT) || !CTLSOCK_MakeServer(&socks_[1], AUTHPORT + 7)) {
      std::abort();
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeControl() {
    stop_ = true;
    thread_.join();
    CTLSOCK_Close(&socks_[0]);
    CTLSOCK_Close(&socks_[1]);
    AUTHPORT = saved_;
    CTLSOCK_SetFolder(saved_folder_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }

 private:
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
        CtlSender who;
        const ssize_t n = CTLSOCK_Receive(socks_[i], buf, sizeof buf, &who);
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
        (void)CTLSOCK_Answer(socks_[i], who.from, answer_);
      }
    }
  }

  int32_t answer_;
  std::string dir_;
  std::string saved_folder_;
  int32_t socks_[2] = {-1, -1};
  int32_t saved_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Request> requests_;
};
