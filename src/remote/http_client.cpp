#include "remote/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "common/interrupt.h"
#include "common/text.h"
#include "remote/parsed_url.h"
#include "remote/rate_limit.h"

namespace vesk {
namespace {

struct Transfer {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  HttpResponse* response = nullptr;
  bool bodyStarted = false;
  bool discardBody = false;  // a request to slow down: its body is nobody's business
  bool stoppedBySink = false;
  bool tooLarge = false;
};

long currentStatus(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::optional<std::time_t> retryTimeOf(const HttpResponse& response, std::time_t now) {
  return retryTime(
      response.status, [&](std::string_view name) { return response.header(name); }, now);
}

extern "C" std::size_t receiveHeader(char* data, std::size_t size, std::size_t count,
                                     void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A new status line starts the headers of another answer (a redirect, an interim answer):
  // only the final answer's headers count.
  if (line.substr(0, 5) == "HTTP/") {
    transfer->response->headers.clear();
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    transfer->response->headers.emplace_back(std::string(line.substr(0, colon)),
                                             std::string(value));
  }
  return length;
}

extern "C" std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t length = size * count;
  HttpResponse& response = *transfer->response;
  if (!transfer->bodyStarted) {
    transfer->bodyStarted = true;
    response.status = currentStatus(transfer->handle);
    transfer->discardBody = retryTimeOf(response, std::time(nullptr)).has_value();
  }
  if (transfer->discardBody) return length;
  if (transfer->sink != nullptr && *transfer->sink) {
    if (!(*transfer->sink)(response.status, data, length)) {
      transfer->stoppedBySink = true;
      return 0;
    }
    return length;
  }
  if (response.body.size() + length > kMaxAnswerBytes) {
    transfer->tooLarge = true;
    return 0;
  }
  response.body.append(data, length);
  return length;
}

std::string describe(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return "could not connect";
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "could not resolve host";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "invalid URL";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
      return "connection broke off";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return "TLS failure";
    default:
      return curl_easy_strerror(code);
  }
}

// A failure to reach the server names the host it was about, which may be one a redirect led
// to: a mistyped host or port in the settings shows at once.
std::string describe(CURLcode code, CURL* handle) {
  const char* url = nullptr;
  if (code != CURLE_COULDNT_CONNECT && code != CURLE_COULDNT_RESOLVE_HOST) return describe(code);
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) {
    return describe(code);
  }
  const std::optional<ParsedUrl> parsed = ParsedUrl::parse(url);
  const std::string host = parsed ? parsed->hostAndPort() : "";
  if (host.empty()) return describe(code);
  return describe(code) + (code == CURLE_COULDNT_CONNECT ? " to " : " ") + escapeForTerminal(host);
}

// libcurl's global set-up, once per process, before the first handle.
bool curlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  void add(const std::string& header) {
    if (curl_slist* longer = curl_slist_append(list_, header.c_str())) list_ = longer;
  }
  curl_slist* list() const { return list_; }
  void clear() {
    curl_slist_free_all(list_);
    list_ = nullptr;
  }

 private:
  curl_slist* list_ = nullptr;
};

bool hasHeader(const HttpRequest& request, std::string_view name) {
  for (const std::string& header : request.headers) {
    if (header.size() > name.size() &&
        equalIgnoringAsciiCase(header.substr(0, name.size()), name) && header[name.size()] == ':') {
      return true;
    }
  }
  return false;
}

// Connections are not inherited by the editor (or any other child): it must not hold them open
// after vesk is done, nor be able to write into them.
extern "C" int closeOnExec(void*, curl_socket_t socket, curlsocktype) {
  fcntl(socket, F_SETFD, fcntl(socket, F_GETFD) | FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}

// A run asked to stop (Ctrl-C during a sync) ends its transfers within a second, not at their
// time limit.
extern "C" int abortWhenStopping(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return stopRequested() ? 1 : 0;
}

// Every option of a transfer is set here. curl_easy_reset keeps the open connection.
void configure(CURL* handle, const HttpRequest& request, HeaderList& headers, Transfer& transfer,
               CURLSH* share) {
  curl_easy_reset(handle);
  if (share != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, share);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, closeOnExec);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortWhenStopping);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  // Note URLs are sent as built: a "./" or "../" in a name is part of the name, not a step.
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS,
                   static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  // Credentials never follow a redirect to another host (libcurl's default, stated here).
  curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
  // Compressed answers are decoded whatever was asked: a server may compress unasked.
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (!request.acceptCompressed) headers.add("Accept-Encoding: identity");
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, receiveHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receiveBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));

  if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body != nullptr) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    // libcurl would label the body as a form and wait for "100 Continue" on large ones.
    if (!hasHeader(request, "Content-Type")) headers.add("Content-Type:");
    headers.add("Expect:");
  }
  if (request.basicAuth) {
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(handle, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, request.password.c_str());
  }
  headers.add("Accept:");  // no Accept header of libcurl's own
  for (const std::string& header : request.headers) headers.add(header);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list());
}

// The response of a finished transfer: its status, and the failure that ended it if any.
void finish(HttpResponse& response, const Transfer& transfer, CURLcode code) {
  response.status = currentStatus(transfer.handle);
  if (code == CURLE_OK) return;
  if (transfer.tooLarge) {
    response.transport = Outcome::failure("answer too large");
  } else if (transfer.stoppedBySink) {
    response.transport = Outcome::failure("stopped");
  } else {
    response.transport = Outcome::failure(describe(code, transfer.handle));
  }
}

HttpResponse sendOnce(CURL* handle, CURLSH* share, const HttpRequest& request,
                      const BodySink& sink) {
  HttpResponse response;
  HeaderList headers;
  Transfer transfer{handle, &sink, &response};
  configure(handle, request, headers, transfer, share);
  finish(response, transfer, curl_easy_perform(handle));
  return response;
}

std::string clockTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::optional<std::string> value;
  for (const auto& [key, text] : headers) {
    if (equalIgnoringAsciiCase(key, name)) value = text;
  }
  return value;
}

// The batch side of a client: a multi handle, and the state of each transfer in flight.
struct HttpClient::Parallel {
  struct Slot {
    CURL* handle = nullptr;
    std::size_t index = 0;
    BatchRequest item;
    HttpResponse response;
    HeaderList headers;
    Transfer transfer;
  };

  Parallel() : multi(curl_multi_init()) {
    if (multi == nullptr) return;
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(kMaxParallelRequests));
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS,
                      static_cast<long>(kMaxParallelRequests));
    for (auto& slot : slots) {
      slot = std::make_unique<Slot>();
      slot->handle = curl_easy_init();
    }
  }
  ~Parallel() {
    for (auto& slot : slots) {
      if (slot && slot->handle != nullptr) curl_easy_cleanup(slot->handle);
    }
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  Parallel(const Parallel&) = delete;
  Parallel& operator=(const Parallel&) = delete;

  CURLM* multi;
  std::array<std::unique_ptr<Slot>, kMaxParallelRequests> slots;
};

HttpClient::HttpClient(WaitNotice onWait)
    : handle_(curlReady() ? curl_easy_init() : nullptr),
      share_(curlReady() ? curl_share_init() : nullptr),
      onWait_(std::move(onWait)) {
  // Single requests and batches reuse each other's connections.
  if (share_ != nullptr) {
    curl_share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
}

HttpClient::~HttpClient() {
  parallel_.reset();
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
  if (share_ != nullptr) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

namespace {

// How long to wait before asking again, when the answer asks to slow down: nothing when it does
// not, or when the wait would pass the most a request may wait in all (the answer then fails).
std::optional<long> waitBeforeRetry(HttpResponse& response, long waited) {
  if (!response.transport) return std::nullopt;
  const std::time_t now = std::time(nullptr);
  const std::optional<std::time_t> retryAt = retryTimeOf(response, now);
  if (!retryAt) return std::nullopt;
  // A store whose clock is behind asks for a moment in the past: one second, then.
  const long wait = *retryAt > now ? static_cast<long>(*retryAt - now) : 1;
  if (waited + wait > kMaxWaitSeconds) {
    response.transport = Outcome::failure("rate limit; try again after " + clockTime(now + wait));
    return std::nullopt;
  }
  return wait;
}

void sleepSeconds(double seconds) { pauseUnlessStopped(seconds); }

// A request that changes the store, which waits for the look beside.
bool isChange(const HttpRequest& request) {
  return request.method != "GET" && request.method != "HEAD" && request.method != "PROPFIND";
}

// The answer of a change that the look beside kept from going out.
HttpResponse unsentChange() {
  HttpResponse response;
  response.transport = Outcome::failure("not sent: the store is not as the change expects");
  return response;
}

double monotonicSeconds() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

// ---- The carried look ----

bool HttpClient::lookHoldsBack(const HttpRequest& request) const {
  return look_ != nullptr && isChange(request) && !(look_->answered() && look_->allowsChanges());
}

void HttpClient::carry(CarriedLook* look) {
  if (look_ != nullptr && look != look_) answerLookAlone();
  look_ = look;
}

void HttpClient::answerLookAlone() {
  if (look_ == nullptr || look_->answered()) return;
  if (std::optional<BatchRequest> request = look_->take()) {
    look_->answer(sendWithRetries(request->request, request->sink));
  }
}

// ---- Single requests ----

HttpResponse HttpClient::sendWithRetries(const HttpRequest& request, const BodySink& sink) {
  auto* handle = static_cast<CURL*>(handle_);
  if (handle == nullptr) {
    HttpResponse response;
    response.transport = Outcome::failure("could not start the HTTP client");
    return response;
  }
  long waited = 0;
  for (;;) {
    HttpResponse response = sendOnce(handle, static_cast<CURLSH*>(share_), request, sink);
    const std::optional<long> wait = waitBeforeRetry(response, waited);
    if (!wait) return response;
    if (onWait_) onWait_(*wait);
    sleepSeconds(static_cast<double>(*wait));
    waited += *wait;
  }
}

HttpResponse HttpClient::send(const HttpRequest& request, const BodySink& sink) {
  if (look_ != nullptr && !look_->answered() && !inBatch_) {
    // The carried look goes along: a batch of one request.
    HttpResponse answer;
    answer.transport = Outcome::failure("stopped");
    sendBatch(
        1,
        [&](std::size_t) {
          return BatchRequest{request, sink};
        },
        [](std::size_t) { return true; },
        [&](std::size_t, HttpResponse response) -> std::optional<BatchRequest> {
          answer = std::move(response);
          return std::nullopt;
        });
    return answer;
  }
  // Within a batch (a request that an answer needs), the batch carries the look; a change cannot
  // wait for it here.
  if (lookHoldsBack(request)) return unsentChange();
  return sendWithRetries(request, sink);
}

// ---- Batches ----

// One run of sendBatch. Requests start in order as slots free up; three things can hold one
// back, each kept apart below: a store that asked to slow down (every request waits, the refused
// one is sent again), the carried look (a change waits for its answer), and the caller's
// mayStart.
class HttpClient::Batch {
 public:
  using Make = std::function<BatchRequest(std::size_t)>;
  using MayStart = std::function<bool(std::size_t)>;
  using Finished = std::function<std::optional<BatchRequest>(std::size_t, HttpResponse)>;

  Batch(HttpClient& client, std::size_t count, const Make& make, const MayStart& mayStart,
        const Finished& finished)
      : client_(client),
        parallel_(*client.parallel_),
        count_(count),
        lookIndex_(count),
        make_(make),
        mayStart_(mayStart),
        finished_(finished),
        waited_(count + 1, 0) {
    for (auto& slot : parallel_.slots) {
      if (slot->handle != nullptr) idle_.push_back(slot.get());
    }
  }

  void run() {
    while (next_ < count_ || !retries_.empty() || active_ > 0 || lookPending()) {
      if (stopRequested()) {
        dropInFlight();
        return;
      }
      const bool held = holding();
      bool refused = false;  // mayStart held the next request back
      if (!held) refused = !startWhatMay();
      if (active_ == 0) {
        // Nothing on its way could change the caller's mind: the batch ends here.
        if (refused && retries_.empty()) return;
        sleepSeconds(holdUntil_ - monotonicSeconds());
        continue;
      }
      int running = 0;
      curl_multi_perform(parallel_.multi, &running);
      // A transfer that ended frees a place: fill it before waiting for the others.
      if (!takeFinished() && active_ > 0) {
        curl_multi_poll(parallel_.multi, nullptr, 0, 100, nullptr);
      }
    }
  }

 private:
  using Slot = Parallel::Slot;
  using Waiting = std::pair<std::size_t, BatchRequest>;

  // ---- Starting requests ----

  // Idle slots kept: one for each change held back, one for the look until it starts.
  std::size_t keptSlots() const {
    return waitingChanges_.size() + (lookPending() && !lookStarted_ ? 1 : 0);
  }
  bool hasRoom() const { return idle_.size() > keptSlots(); }

  // Starts requests while there is room: retries first, then the next new ones; false when
  // mayStart held the next one back.
  bool startWhatMay() {
    bool mayGoOn = true;
    while (hasRoom()) {
      if (!retries_.empty()) {
        auto [index, item] = std::move(retries_.front());
        retries_.erase(retries_.begin());
        if (index == lookIndex_) {
          start(index, std::move(item));
        } else {
          begin(index, std::move(item));
        }
      } else if (next_ < count_) {
        if (!mayStart_(next_)) {
          mayGoOn = false;
          break;
        }
        begin(next_, make_(next_));
        ++next_;
        startLook();
      } else {
        break;
      }
    }
    startLook();
    return mayGoOn;
  }

  // Starts an item's request; a change waits for the carried look, or ends unsent when the look
  // does not allow it.
  void begin(std::size_t index, BatchRequest item) {
    for (;;) {
      if (!client_.lookHoldsBack(item.request)) {
        start(index, std::move(item));
        return;
      }
      if (lookPending()) {
        waitingChanges_.emplace_back(index, std::move(item));
        return;
      }
      std::optional<BatchRequest> followUp = finished_(index, unsentChange());
      if (!followUp) return;
      item = std::move(*followUp);
    }
  }

  void start(std::size_t index, BatchRequest item) {
    Slot* slot = idle_.back();
    idle_.pop_back();
    slot->index = index;
    slot->item = std::move(item);
    slot->response = HttpResponse();
    slot->headers.clear();
    slot->transfer = Transfer{slot->handle, &slot->item.sink, &slot->response};
    configure(slot->handle, slot->item.request, slot->headers, slot->transfer,
              static_cast<CURLSH*>(client_.share_));
    // Wait for a connection that can carry several streams rather than open another; but the
    // look goes out at once, on a connection of its own unless one is free: waiting for the
    // first request's connection would put it after that request over HTTP/1.1.
    curl_easy_setopt(slot->handle, CURLOPT_PIPEWAIT, index == lookIndex_ ? 0L : 1L);
    curl_easy_setopt(slot->handle, CURLOPT_PRIVATE, static_cast<void*>(slot));
    curl_multi_add_handle(parallel_.multi, slot->handle);
    ++active_;
  }

  // ---- The carried look ----

  // Whether the batch waits for the carried look: it has not answered, and this batch sent it or
  // still may.
  bool lookPending() const {
    return client_.look_ != nullptr && !client_.look_->answered() && !lookElsewhere_;
  }

  // The look starts after the batch's first request, which keeps the free connection.
  void startLook() {
    if (holding() || lookStarted_ || !lookPending()) return;
    std::optional<BatchRequest> look = client_.look_->take();
    if (!look) {
      lookElsewhere_ = true;  // taken by a transfer that is not this batch's
      return;
    }
    start(lookIndex_, std::move(*look));
    lookStarted_ = true;
  }

  // The look answered: the changes that waited go out, or end unsent.
  void lookAnswered(HttpResponse response) {
    client_.look_->answer(std::move(response));
    std::vector<Waiting> released;
    released.swap(waitingChanges_);
    for (auto& [index, change] : released) begin(index, std::move(change));
  }

  // ---- Stores that ask to slow down ----

  bool holding() const { return monotonicSeconds() < holdUntil_; }

  // Keeps a refused request to be sent again, and holds back every request that has not
  // started; false when the answer does not ask to wait (or asks for too long: it then fails).
  bool retryLater(std::size_t index, BatchRequest& sent, HttpResponse& response) {
    const std::optional<long> wait = waitBeforeRetry(response, waited_[index]);
    if (!wait) return false;
    if (client_.onWait_) client_.onWait_(*wait);
    waited_[index] += *wait;
    holdUntil_ = std::max(holdUntil_, monotonicSeconds() + static_cast<double>(*wait));
    retries_.emplace_back(index, std::move(sent));
    return true;
  }

  // ---- Answers ----

  // Hands each transfer that ended to whom it belongs; false when none had.
  bool takeFinished() {
    bool ended = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(parallel_.multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* privateData = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
      auto* slot = static_cast<Slot*>(privateData);
      const CURLcode code = message->data.result;
      curl_multi_remove_handle(parallel_.multi, slot->handle);
      --active_;
      ended = true;
      finish(slot->response, slot->transfer, code);
      HttpResponse response = std::move(slot->response);
      const std::size_t index = slot->index;
      BatchRequest sent = std::move(slot->item);
      idle_.push_back(slot);
      if (retryLater(index, sent, response)) continue;
      if (index == lookIndex_) {
        lookAnswered(std::move(response));
      } else if (std::optional<BatchRequest> followUp = finished_(index, std::move(response))) {
        begin(index, std::move(*followUp));
      }
    }
    return ended;
  }

  // A run that stops: what is on its way is dropped, and the caller has what finished. A look
  // still unanswered keeps every change from going out.
  void dropInFlight() {
    for (auto& slot : parallel_.slots) {
      if (slot->handle != nullptr &&
          std::find(idle_.begin(), idle_.end(), slot.get()) == idle_.end()) {
        curl_multi_remove_handle(parallel_.multi, slot->handle);
      }
    }
  }

  HttpClient& client_;
  Parallel& parallel_;
  const std::size_t count_;
  const std::size_t lookIndex_;  // the index that stands for the carried look
  const Make& make_;
  const MayStart& mayStart_;
  const Finished& finished_;
  std::vector<Slot*> idle_;
  std::vector<long> waited_;             // seconds each request waited for the store
  std::vector<Waiting> retries_;         // refused by a store that asked to slow down, oldest first
  std::vector<Waiting> waitingChanges_;  // changes held back until the look answered
  bool lookStarted_ = false;             // the look is in flight (or waits to be sent again)
  bool lookElsewhere_ = false;           // the look went out with another transfer
  std::size_t next_ = 0;
  std::size_t active_ = 0;
  double holdUntil_ = 0;  // no request starts before this moment
};

void HttpClient::sendBatch(
    std::size_t count, const std::function<BatchRequest(std::size_t)>& make,
    const std::function<bool(std::size_t)>& mayStart,
    const std::function<std::optional<BatchRequest>(std::size_t, HttpResponse)>& finished) {
  if (!parallel_) parallel_ = std::make_unique<Parallel>();
  if (parallel_->multi == nullptr) {
    // No batches to be had: one request after another.
    answerLookAlone();
    for (std::size_t i = 0; i < count; ++i) {
      std::optional<BatchRequest> item = make(i);
      while (item) item = finished(i, send(item->request, item->sink));
    }
    return;
  }
  // Requests sent from the callbacks go on their own, beside the batch.
  struct InBatch {
    explicit InBatch(bool& flag) : flag_(flag), was_(flag) { flag = true; }
    ~InBatch() { flag_ = was_; }
    bool& flag_;
    bool was_;
  } inBatch(inBatch_);
  Batch(*this, count, make, mayStart, finished).run();
}

// ---- Streamed answers (openStream) ----

namespace {

// The most of a streamed body held at once; libcurl holds back the rest until it is read.
constexpr std::size_t kStreamBufferBytes = 64 * 1024;

}  // namespace

// A streamed transfer: its own multi handle (sharing the client's connections), and the body's
// bytes that wait to be read.
struct HttpStreamState {
  HttpStreamState() = default;
  ~HttpStreamState() {
    if (handle != nullptr) {
      if (multi != nullptr) curl_multi_remove_handle(multi, handle);
      curl_easy_cleanup(handle);
    }
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  HttpStreamState(const HttpStreamState&) = delete;
  HttpStreamState& operator=(const HttpStreamState&) = delete;

  CURLM* multi = nullptr;
  CURL* handle = nullptr;
  HeaderList headers;
  HttpResponse response;
  Transfer transfer;      // what the header callback fills in
  std::string buffer;     // bytes received and not given out yet
  bool givenOut = false;  // the buffer went out with the last read()
  bool paused = false;    // libcurl holds bytes back until the buffer is read
  bool ended = false;
  CURLcode result = CURLE_OK;
};

namespace {

extern "C" std::size_t receiveStreamed(char* data, std::size_t size, std::size_t count,
                                       void* context) {
  auto* stream = static_cast<HttpStreamState*>(context);
  const std::size_t length = size * count;
  const long status = currentStatus(stream->handle);
  if (status >= 300 && status < 400) return length;  // a redirect's own body says nothing
  if (!stream->buffer.empty() && stream->buffer.size() + length > kStreamBufferBytes) {
    stream->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  stream->buffer.append(data, length);
  return length;
}

// A streamed transfer's options: those of every transfer, but for redirects, the time limit and
// where the body goes.
void configureStream(HttpStreamState& stream, const HttpRequest& request, CURLSH* share) {
  CURL* handle = stream.handle;
  configure(handle, request, stream.headers, stream.transfer, share);
  // openStream follows redirects itself, deciding what goes along.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // A large body takes its time: only silence ends the transfer.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kRequestTimeoutMs / 1000);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receiveStreamed);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&stream));
}

// Moves the transfer on until bytes wait in the buffer or it has ended.
void pump(HttpStreamState& stream) {
  if (stream.paused) {
    stream.paused = false;
    curl_easy_pause(stream.handle, CURLPAUSE_CONT);  // may hand over the held bytes at once
  }
  while (stream.buffer.empty() && !stream.ended) {
    int running = 0;
    curl_multi_perform(stream.multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(stream.multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      stream.ended = true;
      stream.result = message->data.result;
    }
    if (stream.buffer.empty() && !stream.ended) {
      curl_multi_poll(stream.multi, nullptr, 0, 1000, nullptr);
    }
  }
}

// A redirect keeps the request's credentials only within the request's own origin.
void dropCredentialsOnLeaving(HttpRequest& request, const std::string& nextUrl) {
  const std::optional<ParsedUrl> from = ParsedUrl::parse(request.url);
  const std::optional<ParsedUrl> to = ParsedUrl::parse(nextUrl);
  if (from && to && from->sameOrigin(*to)) return;
  std::erase_if(request.headers, [](const std::string& header) {
    constexpr std::string_view kName = "Authorization";
    return header.size() > kName.size() && header[kName.size()] == ':' &&
           equalIgnoringAsciiCase(std::string_view(header).substr(0, kName.size()), kName);
  });
  request.basicAuth = false;
  request.user.clear();
  request.password.clear();
}

}  // namespace

HttpStream::HttpStream(std::unique_ptr<HttpStreamState> state) : state_(std::move(state)) {}
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&&) noexcept = default;
HttpStream::~HttpStream() = default;

const HttpResponse& HttpStream::response() const { return state_->response; }

Outcome HttpStream::read(std::string_view& chunk) {
  HttpStreamState& stream = *state_;
  chunk = {};
  if (!stream.response.transport) return stream.response.transport;
  if (stream.givenOut) {
    stream.buffer.clear();
    stream.givenOut = false;
  }
  pump(stream);
  if (!stream.buffer.empty()) {
    stream.givenOut = true;
    chunk = stream.buffer;
    return Outcome::success();
  }
  if (stream.result != CURLE_OK) {
    stream.response.transport = Outcome::failure(describe(stream.result, stream.handle));
  }
  return stream.response.transport;
}

HttpStream HttpClient::openStream(const HttpRequest& request) {
  if (!inBatch_) answerLookAlone();
  HttpRequest hop = request;
  for (long redirects = 0;; ++redirects) {
    auto stream = std::make_unique<HttpStreamState>();
    stream->multi = curlReady() ? curl_multi_init() : nullptr;
    stream->handle = curlReady() ? curl_easy_init() : nullptr;
    if (stream->multi == nullptr || stream->handle == nullptr) {
      stream->response.transport = Outcome::failure("could not start the HTTP client");
      return HttpStream(std::move(stream));
    }
    stream->transfer = Transfer{stream->handle, nullptr, &stream->response};
    configureStream(*stream, hop, static_cast<CURLSH*>(share_));
    curl_multi_add_handle(stream->multi, stream->handle);
    pump(*stream);
    HttpResponse& response = stream->response;
    response.status = currentStatus(stream->handle);
    if (stream->ended && stream->result != CURLE_OK) {
      response.transport = Outcome::failure(describe(stream->result, stream->handle));
      return HttpStream(std::move(stream));
    }
    const char* location = nullptr;
    curl_easy_getinfo(stream->handle, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr || response.status < 300 || response.status >= 400) {
      return HttpStream(std::move(stream));
    }
    if (redirects == kMaxRedirects) {
      response.transport = Outcome::failure(describe(CURLE_TOO_MANY_REDIRECTS));
      return HttpStream(std::move(stream));
    }
    const std::string next = location;
    dropCredentialsOnLeaving(hop, next);
    hop.url = next;
  }
}

}  // namespace vesk
