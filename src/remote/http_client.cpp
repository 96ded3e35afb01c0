#include "remote/http_client.h"

#include <curl/curl.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "common/text.h"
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

// Every option of a transfer is set here. curl_easy_reset keeps the open connection.
void configure(CURL* handle, const HttpRequest& request, HeaderList& headers, Transfer& transfer) {
  curl_easy_reset(handle);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Note URLs are sent as built: a "./" or "../" in a name is part of the name, not a step.
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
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

HttpResponse sendOnce(CURL* handle, const HttpRequest& request, const BodySink& sink) {
  HttpResponse response;
  HeaderList headers;
  Transfer transfer{handle, &sink, &response};
  configure(handle, request, headers, transfer);
  const CURLcode code = curl_easy_perform(handle);
  response.status = currentStatus(handle);
  if (code != CURLE_OK) {
    if (transfer.tooLarge) {
      response.transport = Outcome::failure("answer too large");
    } else if (transfer.stoppedBySink) {
      response.transport = Outcome::failure("stopped");
    } else {
      response.transport = Outcome::failure(describe(code));
    }
  }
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

HttpClient::HttpClient(WaitNotice onWait)
    : handle_(curlReady() ? curl_easy_init() : nullptr), onWait_(std::move(onWait)) {}

HttpClient::~HttpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

HttpResponse HttpClient::send(const HttpRequest& request, const BodySink& sink) {
  auto* handle = static_cast<CURL*>(handle_);
  if (handle == nullptr) {
    HttpResponse response;
    response.transport = Outcome::failure("could not start the HTTP client");
    return response;
  }
  long waited = 0;
  for (;;) {
    HttpResponse response = sendOnce(handle, request, sink);
    if (!response.transport) return response;
    const std::time_t now = std::time(nullptr);
    const std::optional<std::time_t> retryAt = retryTimeOf(response, now);
    if (!retryAt) return response;
    // A store whose clock is behind asks for a moment in the past: one second, then.
    const long wait = *retryAt > now ? static_cast<long>(*retryAt - now) : 1;
    if (waited + wait > kMaxWaitSeconds) {
      response.transport = Outcome::failure("rate limit; try again after " + clockTime(now + wait));
      return response;
    }
    if (onWait_) onWait_(wait);
    struct timespec remaining {
      static_cast<time_t>(wait), 0
    };
    while (nanosleep(&remaining, &remaining) != 0) {
    }
    waited += wait;
  }
}

}  // namespace vesk
