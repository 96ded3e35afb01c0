#include "remote/http_client.h"

#include <memory>

#include "remote/curl_functions.h"

namespace vesk {
namespace {

struct Transfer {
  const CurlFunctions* curl = nullptr;
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  std::string* body = nullptr;
  bool stoppedBySink = false;
};

extern "C" std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t length = size * count;
  if (transfer->sink != nullptr && *transfer->sink) {
    long status = 0;
    transfer->curl->easyGetinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!(*transfer->sink)(status, data, length)) {
      transfer->stoppedBySink = true;
      return 0;
    }
    return length;
  }
  transfer->body->append(data, length);
  return length;
}

std::string describe(const CurlFunctions& curl, CURLcode code) {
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
      return curl.easyStrerror(code);
  }
}

// The one connection-keeping handle of the run, made on the first request.
class Connection {
 public:
  Connection() {
    curl_ = curlFunctions(error_);
    if (curl_ == nullptr) return;
    if (curl_->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      error_ = "could not start the HTTP client";
      curl_ = nullptr;
      return;
    }
    handle_ = curl_->easyInit();
    if (handle_ == nullptr) error_ = "could not start the HTTP client";
  }
  ~Connection() {
    if (curl_ == nullptr) return;
    if (handle_ != nullptr) curl_->easyCleanup(handle_);
    curl_->globalCleanup();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const CurlFunctions* curl() const { return handle_ != nullptr ? curl_ : nullptr; }
  CURL* handle() const { return handle_; }
  const std::string& error() const { return error_; }

 private:
  const CurlFunctions* curl_ = nullptr;
  CURL* handle_ = nullptr;
  std::string error_;
};

Connection& sharedConnection() {
  static Connection connection;
  return connection;
}

struct HeaderList {
  const CurlFunctions& curl;
  curl_slist* list = nullptr;
  explicit HeaderList(const CurlFunctions& functions) : curl(functions) {}
  ~HeaderList() { curl.slistFreeAll(list); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  void add(const std::string& header) { list = curl.slistAppend(list, header.c_str()); }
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
void configure(const CurlFunctions& curl, CURL* handle, const HttpRequest& request,
               HeaderList& headers, Transfer& transfer) {
  auto set = [&](CURLoption option, auto value) { curl.easySetopt(handle, option, value); };
  curl.easyReset(handle);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  // Note URLs are sent as built: a "./" or "../" in a name is part of the name, not a step.
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
#if LIBCURL_VERSION_NUM >= 0x075500
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  set(CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  // Credentials never follow a redirect to another host (libcurl's default, stated here).
  set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_WRITEFUNCTION, receiveBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));

  if (request.method != "GET") {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body != nullptr) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
    set(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    // libcurl would label the body as a form and wait for "100 Continue" on large ones.
    if (!hasHeader(request, "Content-Type")) headers.add("Content-Type:");
    headers.add("Expect:");
  }
  if (request.basicAuth) {
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, request.user.c_str());
    set(CURLOPT_PASSWORD, request.password.c_str());
  }
  headers.add("Accept:");  // no Accept header of libcurl's own
  for (const std::string& header : request.headers) headers.add(header);
  set(CURLOPT_HTTPHEADER, headers.list);
}

}  // namespace

HttpResponse httpSend(const HttpRequest& request, const BodySink& sink) {
  HttpResponse response;
  Connection& connection = sharedConnection();
  const CurlFunctions* curl = connection.curl();
  if (curl == nullptr) {
    response.transport = Outcome::failure(connection.error());
    return response;
  }
  CURL* handle = connection.handle();
  HeaderList headers(*curl);
  Transfer transfer{curl, handle, &sink, &response.body, false};
  configure(*curl, handle, request, headers, transfer);
  const CURLcode code = curl->easyPerform(handle);
  curl->easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  if (code != CURLE_OK) {
    response.transport =
        Outcome::failure(transfer.stoppedBySink ? std::string("stopped") : describe(*curl, code));
  }
  return response;
}

}  // namespace vesk
