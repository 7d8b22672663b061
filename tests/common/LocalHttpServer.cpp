/*
 * Runs a minimal HTTP/1.1 responder on a loopback port chosen by the kernel. The constructor binds
 * and listens, then starts a thread in Serve, which accepts one connection at a time and hands it
 * to Answer. Answer reads the request head, records the parsed request under FLock for Requests,
 * asks the handler for a reply, waits out its delay and writes the reply. The destructor sets
 * FStop before joining, so every waiting loop ends within one short poll or sleep.
 */
#include "tests/common/LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace lumenote::test {
namespace {

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Codes not listed still get a reason phrase, so the status line keeps its three parts.
    default: return "Status";
  }
}

void SendAll(int socket, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE; a failed or
    // zero-length send just drops the rest of the reply.
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

TLocalHttpServer::TLocalHttpServer(THandler handler) : FHandler(std::move(handler)) {
  FListener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (FListener < 0) throw std::runtime_error("no socket for the test HTTP server");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is left at zero by the value initialisation, so the kernel picks a free port, and
  // getsockname reads it back into address.
  if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(FListener, 16) != 0 ||
      ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(FListener);
    throw std::runtime_error("the test HTTP server cannot listen");
  }
  FPort = ntohs(address.sin_port);
  FThread = std::thread([this] { Serve(); });
}

TLocalHttpServer::~TLocalHttpServer() {
  FStop = true;
  FThread.join();
  ::close(FListener);
}

std::string TLocalHttpServer::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + target;
}

std::vector<THttpRequest> TLocalHttpServer::Requests() const {
  std::lock_guard lock(FLock);
  return FRequests;
}

void TLocalHttpServer::Serve() {
  while (!FStop) {
    pollfd waiting{FListener, POLLIN, 0};
    // The 20 ms timeout lets the loop see FStop instead of blocking in accept.
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const int client = ::accept(FListener, nullptr, nullptr);
    if (client < 0) continue;
    Answer(client);
    ::close(client);
  }
}

void TLocalHttpServer::Answer(int client) {
  std::string head;
  char buffer[4096];
  // Reading stops at the blank line that ends the head, at 64 KiB, or on stop. Any body bytes that
  // come with the head are ignored.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !FStop) {
    pollfd readable{client, POLLIN, 0};
    if (::poll(&readable, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    // A closed or failed connection records no request and gets no reply.
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  THttpRequest request;
  std::istringstream lines(head.substr(0, head.find("\r\n\r\n")));
  std::string line;
  std::getline(lines, line);
  std::istringstream first(line);
  first >> request.method >> request.target;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // The value starts at the first non-space after the colon, so "Host:  a" is stored as "a"
    // under "host".
    request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  {
    std::lock_guard lock(FLock);
    FRequests.push_back(request);
  }
  const THttpReply reply = FHandler(request);
  // Sleeping in 10 ms slices lets the destructor cut a long delay short, and the reply is then not
  // sent.
  for (auto waited = std::chrono::milliseconds(0); waited < reply.delay && !FStop; waited += std::chrono::milliseconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (FStop) return;
  std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
  answer += "Content-Type: " + reply.contentType + "\r\n";
  answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  for (const auto& [name, value] : reply.headers) answer += name + ": " + value + "\r\n";
  answer += "Connection: close\r\n\r\n";
  SendAll(client, answer + reply.body);
}

}  // namespace lumenote::test
