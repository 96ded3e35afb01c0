#include "remote/http_client.h"

#include <curl/curl.h>

#include <memory>

namespace vesk {
namespace {

struct Transfer {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  std::string* body = nullptr;
  bool stoppedBySink = false;
};

extern "C" std::size_t receiveBody(char* data, std::size_t size, std::size_t count,
                                   void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t length = size * count;
  if (transfer->sink != nullptr && *transfer->sink) {
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!(*transfer->sink)(status, data, length)) {
      transfer->stoppedBySink = true;
      return 0;
    }
    return length;
  }
  transfer->body->append(data, length);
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

// The one connection-keeping handle of the run, made on first use.
class Connection {
 public:
  Connection() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    handle_ = curl_easy_init();
  }
  ~Connection() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    curl_global_cleanup();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  CURL* handle() const { return handle_; }

 private:
  CURL* handle_ = nullptr;
};

CURL* sharedHandle() {
  static Connection connection;
  return connection.handle();
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& header) { list = curl_slist_append(list, header.c_str()); }
};

bool hasHeader(const HttpRequest& request, const std::string& name) {
  for (const std::string& header : request.headers) {
    if (header.size() > name.size() && header.compare(0, name.size(), name) == 0 &&
        header[name.size()] == ':') {
      return true;
    }
  }
  return false;
}

// Every option of a transfer is set here. curl_easy_reset keeps the open connection.
void configure(CURL* handle, const HttpRequest& request, HeaderList& headers,
               Transfer& transfer) {
  curl_easy_reset(handle);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
  // Credentials never follow a redirect to another host (libcurl's default, stated here).
  curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receiveBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  if (request.method != "GET") {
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
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
}

}  // namespace

HttpResponse httpSend(const HttpRequest& request, const BodySink& sink) {
  HttpResponse response;
  CURL* handle = sharedHandle();
  if (handle == nullptr) {
    response.transport = Outcome::failure("could not start the HTTP client");
    return response;
  }
  HeaderList headers;
  Transfer transfer{handle, &sink, &response.body, false};
  configure(handle, request, headers, transfer);
  const CURLcode code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  if (code != CURLE_OK) {
    response.transport = Outcome::failure(
        transfer.stoppedBySink ? std::string("stopped") : describe(code));
  }
  return response;
}

}  // namespace vesk
