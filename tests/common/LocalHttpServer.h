#pragma once
// A small HTTP/1.1 server on a free loopback port for tests of the program's fetches: each
// request is answered by the handler (one connection at a time, "Connection: close").
//
//   TLocalHttpServer server([](const THttpRequest& r) { return THttpReply{200, "text/plain", "hi"}; });
//   HttpGet(server.Url("/hello"), ...);
//
// Thread safety: the handler runs on the server's own thread; Requests() may be read from any.
// The destructor stops the thread, cutting short any reply's delay.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumenote::test {

struct THttpRequest {
  std::string method;
  std::string target;                         // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
};

struct THttpReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::map<std::string, std::string> headers;  // e.g. {"Location", "/next"}
  std::chrono::milliseconds delay{0};          // before the reply is sent
};

class TLocalHttpServer {
 public:
  using THandler = std::function<THttpReply(const THttpRequest&)>;
  explicit TLocalHttpServer(THandler handler);
  ~TLocalHttpServer();
  TLocalHttpServer(const TLocalHttpServer&) = delete;
  TLocalHttpServer& operator=(const TLocalHttpServer&) = delete;

  int Port() const { return FPort; }
  std::string Url(const std::string& target) const;
  std::vector<THttpRequest> Requests() const;

 private:
  void Serve();
  void Answer(int client);

  THandler FHandler;
  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  mutable std::mutex FLock;
  std::vector<THttpRequest> FRequests;  // guarded by FLock
  std::thread FThread;
};

}  // namespace lumenote::test
