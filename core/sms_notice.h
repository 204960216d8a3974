// SMS notice of new mail: `sms` sends one message through our own small gateway client, which
// speaks a line protocol to the gateway named by the start-up key SMSGATEWAY ("address:port").
//
// Gateway protocol (every line ends with CR LF; the gateway answers each command with one line
// beginning "+OK" or "-ERR <reason>"):
//   gateway greets:  +OK <anything>
//   HELLO <appversion> <charset>
//   USER <account> <password>
//   SMS <called number> <calling number> <length>   followed by exactly <length> bytes of text
//                                                   and CR LF; "+OK <message id>" when taken
//   QUIT
// Account, password and numbers are single tokens of printable ASCII without blanks; the text is
// any bytes (EUC-KR), at most SMS_TEXT_MAX of them.
//
// Error contract: nothing is logged and the password is never written anywhere but to the
// gateway. Connecting and the greeting are bounded by SMS_CONNECT_MS, the rest of the dialogue by
// SMS_DIALOGUE_MS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t SMS_TEXT_MAX = 2000;

// One client per notice: set up, queue, connect, send, disconnect.
class SmsClient {
 public:
  SmsClient() = default;
  ~SmsClient();
  SmsClient(const SmsClient &) = delete;
  SmsClient &operator=(const SmsClient &) = delete;

  void appversion(const char *version);
  void charset(const char *name);
  void setuser(const char *id, const char *password);
  // Queues one message. The reference name, reservation date and message id are accepted for the
  // callers' sake; the gateway protocol carries none of them.
  void addsms(const char *called, const char *calling, const char *text, const char *called_refname,
              const char *reservdate, const char *message_id);
  // Connects to `gateway` ("address:port") and waits for the greeting; 1 when the gateway is
  // reached.
  [[nodiscard]] int connect(const char *gateway);
  // Introduces the client, logs in and hands over every queued message; the number taken.
  int send();
  void disconnect();
  // 1 when the gateway refused something or the dialogue broke off.
  int errordetected() const;
  const char *lasterrorstr() const;
  // One line per queued message on standard output: the called number and the gateway's answer.
  void printr() const;
  // Forgets the queued messages and their results.
  void empty();

 private:
  struct Message {
    std::string called;
    std::string calling;
    std::string text;
    std::string result;
  };
  [[nodiscard]] bool Command(const std::string &line, std::string *reply);
  [[nodiscard]] bool ReadLine(std::string *line, int64_t deadline_ms);
  [[nodiscard]] bool WriteAll(const std::string &data, int64_t deadline_ms);
  void Fail(const std::string &reason);

  std::string version_;
  std::string charset_;
  std::string id_;
  std::string password_;
  std::vector<Message> messages_;
  std::string error_;
  std::string inbuf_;
  int32_t sock_ = -1;
  int64_t deadline_ms_ = 0;
};

// Sends msg from `from` to `to` with the account COOLSMSID/COOLSMSPW through SMSGATEWAY.
// 0 when the gateway could be reached (whatever it then said about the message), 1 when not.
int sms(const char *to, const char *from, const char *msg);
