#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/outcome.h"

namespace vesk {

inline constexpr long kRequestTimeoutMs = 30000;  // connecting, sending and the whole body
inline constexpr long kMaxRedirects = 10;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;   // "Name: value"
  const std::string* body = nullptr;  // sent with its length declared; none when null
  bool basicAuth = false;  // sent from the first request, without waiting for a challenge
  std::string user;
  std::string password;
};

struct HttpResponse {
  // Failure when no whole response came (no connection, time limit, a body cut short, ...).
  Outcome transport;
  long status = 0;   // 0 when no response came at all
  std::string body;  // empty when the body went to a sink
};

// The failure for an answer with an unwanted status: "HTTP 401".
inline Outcome statusFailure(long status) {
  return Outcome::failure("HTTP " + std::to_string(status));
}

// Receives the response body piece by piece, with the response's status; returning false
// stops the transfer.
using BodySink = std::function<bool(long status, const char* data, std::size_t size)>;

// Sends one request and waits for the whole answer. Every request of a run shares one
// connection where the server allows it. The HTTP library is set up on the first request only.
HttpResponse httpSend(const HttpRequest& request, const BodySink& sink = nullptr);

}  // namespace vesk
