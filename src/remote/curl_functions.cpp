/*
 * Loads libcurl at run time and hands out a table of its functions, so the program can start
 * without the library.
 */
#include "remote/curl_functions.h"

#include "common/lazy_library.h"

namespace vesk {

const CurlFunctions* curlFunctions(std::string& why) {
  static LazyLibrary library(VESK_LIBCURL_PATH, VESK_LIBCURL);
  static CurlFunctions f{};
  // Static initialisation runs this once, even with several threads calling. The chain stops at
  // the first symbol that fails to bind, and that result stays for the life of the process: later
  // calls do not retry, but still fill in the reason.
  static const bool complete = library.bind(f.globalInit, "curl_global_init") &&
                               library.bind(f.globalCleanup, "curl_global_cleanup") &&
                               library.bind(f.easyInit, "curl_easy_init") &&
                               library.bind(f.easyCleanup, "curl_easy_cleanup") &&
                               library.bind(f.easyReset, "curl_easy_reset") &&
                               library.bind(f.easySetopt, "curl_easy_setopt") &&
                               library.bind(f.easyPerform, "curl_easy_perform") &&
                               library.bind(f.easyGetinfo, "curl_easy_getinfo") &&
                               library.bind(f.easyStrerror, "curl_easy_strerror") &&
                               library.bind(f.slistAppend, "curl_slist_append") &&
                               library.bind(f.slistFreeAll, "curl_slist_free_all");
  if (!complete) {
    why = "cannot load " + std::string(VESK_LIBCURL) + ": " + library.loadError();
    return nullptr;
  }
  return &f;
}

}  // namespace vesk
