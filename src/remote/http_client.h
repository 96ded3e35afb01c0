#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/outcome.h"

namespace vesk {

inline constexpr long kRequestTimeoutMs = 30000;  // connecting, sending and the whole body
inline constexpr long kMaxRedirects = 10;
// The most of an answer that is kept in memory. The largest answers vesk reads whole are
// GitHub's (a file inlines at most 1 MB of content, base64 and JSON around it; a tree lists up to
// 100,000 entries in 7 MB).
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;   // "Name: value"
  const std::string* body = nullptr;  // sent with its length declared; none when null
  bool basicAuth = false;  // sent from the first request, without waiting for a challenge
  // Whether a compressed answer may come (handed back decoded). A server that compresses changes
  // the validator too (Apache adds "-gzip" to the ETag, nginx makes it weak), so the requests
  // whose ETag is kept ask for the plain representation.
  bool acceptCompressed = true;
  // Whether a redirect is followed (to http or https only, without credentials for another host).
  // A note's own requests follow none: a note is where the store's folder says it is.
  bool followRedirects = true;
  std::string user;
  std::string password;
};

struct HttpResponse {
  // Failure when no whole response came (no connection, time limit, a body cut short, an answer
  // too large, a store that kept asking to slow down, ...).
  Outcome transport;
  long status = 0;                                           // 0 when no response came at all
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, in order
  std::string body;                                          // empty when the body went to a sink

  // The last value of a header, looked up without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// The failure for an answer with an unwanted status: "HTTP 401".
inline Outcome statusFailure(long status) {
  return Outcome::failure("HTTP " + std::to_string(status));
}

// Receives the body of the final answer piece by piece, with its status; returning false stops
// the transfer. Answers that are only a request to slow down never reach it.
using BodySink = std::function<bool(long status, const char* data, std::size_t size)>;

// Says that the store asks to slow down and the client waits this many seconds.
using WaitNotice = std::function<void(long seconds)>;

// The most requests a client has in flight at once (batches); over HTTP/2 they share one
// connection, otherwise each has a kept-alive connection of its own.
inline constexpr std::size_t kMaxParallelRequests = 4;

// One request of a batch, with where its body goes (none: into the response).
struct BatchRequest {
  HttpRequest request;
  BodySink sink;
};

// A request that goes out beside a client's next transfer, so that its answer costs no round trip
// of its own, and whose answer decides whether changes (requests other than GET, HEAD and
// PROPFIND) may go out: the look at a store's key. It belongs to the caller, which keeps what the
// answer showed; the client only carries it along while it is given (HttpClient::carry) and asks
// it.
class CarriedLook {
 public:
  virtual ~CarriedLook() = default;
  // The request, handed out once, to the transfer that takes it along; nothing after that.
  virtual std::optional<BatchRequest> take() = 0;
  // Its answer, or the failure that came instead.
  virtual void answer(HttpResponse response) = 0;
  virtual bool answered() const = 0;
  // Once it answered: whether changes may go out.
  virtual bool allowsChanges() const = 0;
};

struct HttpStreamState;

// A GET whose answer's body is pulled piece by piece (HttpClient::openStream), so that however
// large the body, only a small buffer of it is held. Dropping the stream ends the transfer where
// it is: the rest of the body is never read.
class HttpStream {
 public:
  explicit HttpStream(std::unique_ptr<HttpStreamState> state);
  HttpStream(HttpStream&&) noexcept;
  HttpStream& operator=(HttpStream&&) noexcept;
  ~HttpStream();

  // The final answer's status and headers (its body is read with read()); the transport is a
  // failure when no answer came.
  const HttpResponse& response() const;

  // The body's next bytes, valid until the next call; an empty chunk at its end. A failure when
  // the transfer broke off (or never started).
  Outcome read(std::string_view& chunk);

 private:
  std::unique_ptr<HttpStreamState> state_;
};

// The HTTP client of one store. Its requests share connections where the server allows it.
class HttpClient {
 public:
  explicit HttpClient(WaitNotice onWait);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and waits for the whole answer. When the store asks to slow down, waits
  // as asked (saying so through the wait notice) and sends the request again, up to
  // kMaxWaitSeconds in all.
  HttpResponse send(const HttpRequest& request, const BodySink& sink = nullptr);

  // Sends `count` requests, up to kMaxParallelRequests at a time. Request i is made by
  // `make(i)` when it starts, in order, once `mayStart(i)` allows it (refused while nothing is in
  // flight, the batch ends there); `finished(i, answer)` is called as each completes, in any
  // order, outside every transfer. What `finished` returns is the item's next request (a look
  // after a change, say), sent in the same batch at once, so that the work one answer needs never
  // holds up the other transfers; nothing ends the item. A store that asks to slow down holds back
  // every request that has not started, and the one it refused is sent again, as send() would.
  void sendBatch(
      std::size_t count, const std::function<BatchRequest(std::size_t)>& make,
      const std::function<bool(std::size_t)>& mayStart,
      const std::function<std::optional<BatchRequest>(std::size_t, HttpResponse)>& finished);

  // Starts a GET and waits for its final answer's status and headers; the body is then pulled
  // with the stream's read(). Redirects are followed here, not by libcurl, so that no
  // credential of the request (an Authorization header, basic authentication) goes to another
  // origin than the request's own. No waiting when the store asks to slow down: the answer is
  // the caller's to judge. The time limit is on silence (kRequestTimeoutMs without a byte), not
  // on the whole body.
  HttpStream openStream(const HttpRequest& request);

  // Carries `look` along from now on: the next request or batch takes it along, no change starts
  // before it answered, and none afterwards unless it allows changes. A request or batch ends
  // only once the look it took along answered. `nullptr` ends the carrying: the look is sent
  // alone if nothing took it along, and its answer awaited.
  void carry(CarriedLook* look);

 private:
  struct Parallel;
  class Batch;

  // Sends one request on the single handle, waiting and sending it again while the store asks
  // to slow down.
  HttpResponse sendWithRetries(const HttpRequest& request, const BodySink& sink);
  // Sends the carried look on its own when nothing took it along, and hands it its answer.
  void answerLookAlone();
  // Whether the carried look keeps `request` from going out now.
  bool lookHoldsBack(const HttpRequest& request) const;

  void* handle_;  // the curl easy handle of single requests
  void* share_;   // the connection cache that every handle of the client shares
  std::unique_ptr<Parallel> parallel_;
  WaitNotice onWait_;
  CarriedLook* look_ = nullptr;  // the caller's, while carried
  bool inBatch_ = false;         // a batch runs: send() is called from its callbacks
};

}  // namespace vesk
